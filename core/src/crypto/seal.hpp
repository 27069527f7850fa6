#pragma once
// Sealing and opening of datagrams in place: the host form (kind 128, 12-byte header) and the
// viewer form (kind 129, 16-byte header), each followed by the encrypted inner datagram and
// its 16-byte tag. The whole header is the associated data.
#include <cstdint>
#include <span>
#include <variant>

#include "crypto/aead.hpp"
#include "crypto/crypto_error.hpp"
#include "crypto/keys.hpp"
#include "proto/media.hpp"  // MAX_SEALED_DATAGRAM: the buffer size callers seal into
#include "proto/sealed_header.hpp"

namespace glw {

inline constexpr std::uint8_t HOST_SELECTOR_SENDER = 0;
inline constexpr std::uint8_t HOST_SELECTOR_CONTROL = 1;

struct HostSeal {
  std::uint8_t selector = HOST_SELECTOR_SENDER;  // 0 or 1: each sending thread its own
  std::uint64_t packet_number = 0;               // below 2^56
};
struct ViewerSeal {
  std::uint64_t instance_id = 0;
  std::uint32_t counter = 0;
};
using SealState = std::variant<HostSeal, ViewerSeal>;

// The header's place in `out` for a form: the inner datagram goes right after it.
inline std::size_t sealed_header_length(const SealState& state) {
  return std::holds_alternative<HostSeal>(state) ? SEALED_HOST_HEADER : SEALED_VIEWER_HEADER;
}

// The caller has put the n-byte inner datagram at out[header length]; this writes the header,
// encrypts the n bytes in place and appends the tag. Returns n + 28 (host) or n + 32 (viewer).
CryptoResult<std::size_t> seal_datagram(const AeadKey& key, const SealState& state, std::size_t n,
                                        std::span<std::uint8_t> out);

// Verifies and decrypts in place; `header` comes from read_sealed_header of the same bytes.
// Returns the inner datagram (n bytes after the header). On failure the inner bytes are zeroed.
CryptoResult<std::span<std::uint8_t>> open_datagram(const AeadKey& key, const SealedHeader& header,
                                                    std::span<std::uint8_t> datagram);

// One host thread's packet counter for its selector: numbers are never reused, and sealing
// refuses once 2^56 have been used.
class HostSealer {
 public:
  explicit HostSealer(std::uint8_t selector, std::uint64_t next_packet = 0)
      : selector_(selector), next_(next_packet) {}
  CryptoResult<std::size_t> seal(const AeadKey& key, std::size_t n, std::span<std::uint8_t> out);
  std::uint64_t next_packet() const { return next_; }

 private:
  std::uint8_t selector_;
  std::uint64_t next_;
};

// Seals with the viewer key's next counter value. A datagram that fails its length checks uses
// no counter value; an exhausted key refuses with Seal(OutOfRange).
CryptoResult<std::size_t> seal_viewer_datagram(ViewerKey& key, std::size_t n, std::span<std::uint8_t> out);

}  // namespace glw
