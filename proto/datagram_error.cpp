/*
 * Maps each DatagramError code to its English log text; Version and UnknownKind put the error's
 * value byte into the message.
 */
#include "proto/datagram_error.hpp"

namespace glw {

std::string DatagramError::text() const {
  switch (code) {
    case Short: return "datagram shorter than its fixed part";
    case TooLong: return "datagram longer than 1200 bytes";
    case BadMagic: return "datagram does not start with the magic bytes";
    case Version: return fmt::format("protocol version {}, this build speaks {}", value, 2);
    case UnknownKind: return fmt::format("unknown datagram kind 0x{:02x}", value);
    case OutOfRange: return "field out of range";
    case LengthMismatch: return "payload length does not match the header";
    case BufferTooSmall: return "output buffer too small";
  }
  // Reached only for a code byte outside the enumerators, which the uint8_t-based enum can hold;
  // the number is printed.
  return fmt::format("datagram error {}", static_cast<int>(code));
}

}  // namespace glw
