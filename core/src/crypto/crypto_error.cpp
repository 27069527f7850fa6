/*
 * Turns each error kind into its user-facing text; the Seal and Randomness kinds append their
 * stored cause.
 */
#include "crypto/crypto_error.hpp"

namespace glw {

std::string CryptoError::text() const {
  switch (kind) {
    case Kind::Seal:
      return fmt::format("sealing: {}", seal.text());
    case Kind::Open:
      return "the datagram does not open with this key";
    case Kind::Randomness:
      return fmt::format("no randomness: {}", system);
  }
  return {};
}

}  // namespace glw
