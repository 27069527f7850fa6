#pragma once
// Sealing and opening of signalling envelopes with the share's signal key: the candidate list
// is encrypted with the 23-byte envelope header as associated data.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/crypto_error.hpp"
#include "proto/candidates.hpp"
#include "proto/envelope.hpp"

namespace glw {

struct OpenedEnvelope {
  EnvelopeRole role = EnvelopeRole::HostOffer;
  std::uint8_t protocol_version = 0;
  AppVersion app_version;
  CandidateList list;
};

// A malformed envelope or list (the DatagramError), or one that does not open (CryptoError Open).
struct EnvelopeError {
  std::variant<DatagramError, CryptoError> error;
  std::string text() const;
  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

// Draws a fresh nonce (Randomness when that fails). The result is 39 + n bytes.
CryptoResult<std::vector<std::uint8_t>> seal_envelope(const AeadKey& signal_key, EnvelopeRole role,
                                                      const AppVersion& app_version, const CandidateList& list);
// The same with a given nonce: only for checks against another implementation.
CryptoResult<std::vector<std::uint8_t>> seal_envelope_with_nonce(const AeadKey& signal_key, EnvelopeRole role,
                                                                 const AppVersion& app_version,
                                                                 const CandidateList& list, const AeadNonce& nonce);

// Role and versions are handed over unchecked: each caller applies its own rules.
std::expected<OpenedEnvelope, EnvelopeError> open_envelope(const AeadKey& signal_key,
                                                           std::span<const std::uint8_t> bytes);

}  // namespace glw

template <>
struct fmt::formatter<glw::EnvelopeError> : fmt::formatter<std::string_view> {
  auto format(const glw::EnvelopeError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
