/*
 * Builds and opens signalling envelopes. Sealing writes the header and then the candidate list
 * into one oversized buffer, encrypts the list in place with the header as associated data, and
 * trims the buffer to its used length. Opening parses the header, decrypts a copy of the body and
 * only then reads the candidates, so a list is never parsed from unauthenticated bytes. Header and
 * list errors keep their DatagramError, and a failed tag becomes CryptoError Open.
 */
#include "crypto/envelope_seal.hpp"

#include <array>

#include "platform/random.hpp"
#include "proto/messages.hpp"

namespace glw {

// Each alternative formats itself, so the text is either the DatagramError's or the CryptoError's.
std::string EnvelopeError::text() const {
  return std::visit([](const auto& e) { return e.text(); }, error);
}

CryptoResult<std::vector<std::uint8_t>> seal_envelope_with_nonce(const AeadKey& signal_key, EnvelopeRole role,
                                                                 const AppVersion& app_version,
                                                                 const CandidateList& list, const AeadNonce& nonce) {
  // Sized for the longest list; the resize below cuts it to the header, the n list bytes and the
  // tag.
  std::vector<std::uint8_t> out(ENVELOPE_HEADER + MAX_CANDIDATE_LIST_BYTES + ENVELOPE_TAG);
  const std::span<std::uint8_t> all(out);
  const EnvelopeHeader header{role, PROTOCOL_VERSION, app_version, nonce};
  if (auto written = write_envelope_header(header, all); !written) {
    return std::unexpected(CryptoError::sealing(written.error()));
  }
  auto n = write_candidates(list, all.subspan(ENVELOPE_HEADER, MAX_CANDIDATE_LIST_BYTES));
  if (!n) return std::unexpected(CryptoError::sealing(n.error()));
  // The header alone is the associated data, and the tag goes right after the n encrypted bytes.
  if (!aead_seal(signal_key, nonce, all.first(ENVELOPE_HEADER), all.subspan(ENVELOPE_HEADER, *n),
                 all.subspan(ENVELOPE_HEADER + *n).first<AEAD_TAG_LEN>())) {
    return std::unexpected(CryptoError::does_not_open());
  }
  out.resize(ENVELOPE_HEADER + *n + ENVELOPE_TAG);
  return out;
}

CryptoResult<std::vector<std::uint8_t>> seal_envelope(const AeadKey& signal_key, EnvelopeRole role,
                                                      const AppVersion& app_version, const CandidateList& list) {
  AeadNonce nonce{};
  if (auto drawn = fill_random(nonce); !drawn) return std::unexpected(CryptoError::randomness(drawn.error()));
  return seal_envelope_with_nonce(signal_key, role, app_version, list, nonce);
}

std::expected<OpenedEnvelope, EnvelopeError> open_envelope(const AeadKey& signal_key,
                                                           std::span<const std::uint8_t> bytes) {
  auto parsed = parse_envelope_header(bytes);
  if (!parsed) return std::unexpected(EnvelopeError{parsed.error()});
  const std::size_t n = parsed->sealed_body.size() - ENVELOPE_TAG;
  // The received bytes stay untouched: decrypt a copy (an envelope is at most 1024 bytes).
  std::array<std::uint8_t, MAX_ENVELOPE> plain{};
  // Only the n ciphertext bytes are copied; the last ENVELOPE_TAG bytes of the body are the tag,
  // read in place.
  std::copy_n(parsed->sealed_body.begin(), n, plain.begin());
  const std::span<const std::uint8_t> tag = parsed->sealed_body.subspan(n);
  if (!aead_open(signal_key, parsed->header.nonce, parsed->header_bytes, std::span(plain.data(), n),
                 tag.first<AEAD_TAG_LEN>())) {
    return std::unexpected(EnvelopeError{CryptoError::does_not_open()});
  }
  auto list = read_candidates(std::span(plain.data(), n));
  if (!list) return std::unexpected(EnvelopeError{list.error()});
  return OpenedEnvelope{parsed->header.role, parsed->header.protocol_version, parsed->header.app_version, *list};
}

}  // namespace glw
