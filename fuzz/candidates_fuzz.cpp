// Candidate lists and signalling envelopes from arbitrary bytes: the list reader, the envelope
// header parser, opening with a wrong key, and opening a well-sealed envelope around the bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crypto/envelope_seal.hpp"

using namespace glw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const AeadKey key{0x42};

  // A list that reads writes back to bytes that read to the same list.
  auto list = read_candidates(bytes);
  if (list) {
    std::vector<std::uint8_t> out(MAX_CANDIDATE_LIST_BYTES);
    auto n = write_candidates(*list, out);
    if (!n) std::abort();
    auto again = read_candidates(std::span(out).first(*n));
    if (!again || !(*again == *list)) std::abort();
  }

  // The bytes as a whole envelope: almost never authentic, never a crash.
  (void)parse_envelope_header(bytes);
  (void)open_envelope(key, bytes);

  // The bytes as the plaintext of an authentic envelope: opening must agree with the reader.
  if (size <= MAX_ENVELOPE - ENVELOPE_HEADER - ENVELOPE_TAG) {
    std::vector<std::uint8_t> env(ENVELOPE_HEADER + size + ENVELOPE_TAG);
    const EnvelopeHeader header{EnvelopeRole::ViewerJoin, 2, AppVersion{0, 1, 0}, {}};
    if (!write_envelope_header(header, env)) std::abort();
    std::copy(bytes.begin(), bytes.end(), env.begin() + ENVELOPE_HEADER);
    const auto all = std::span(env);
    if (!aead_seal(key, header.nonce, all.first(ENVELOPE_HEADER), all.subspan(ENVELOPE_HEADER, size),
                   all.subspan(ENVELOPE_HEADER + size).first<AEAD_TAG_LEN>())) {
      std::abort();
    }
    auto opened = open_envelope(key, env);
    if (size + ENVELOPE_HEADER + ENVELOPE_TAG <= 38) {
      if (opened) std::abort();  // too short to be an envelope
    } else if (opened.has_value() != list.has_value() || (opened && !(opened->list == *list))) {
      std::abort();
    }
  }
  return 0;
}
