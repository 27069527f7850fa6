// Sealed datagrams from arbitrary bytes: parsing and opening never crash nor open, and any
// bytes of a valid inner length seal and open back to themselves in both forms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "crypto/seal.hpp"
#include "proto/datagram.hpp"

using namespace glw;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AeadKey key{0x17};
  std::vector<std::uint8_t> received(data, data + size);
  if (auto parsed = parse_datagram(received)) {
    if (const auto* header = std::get_if<SealedHeader>(&*parsed)) {
      if (open_datagram(key, *header, received)) std::abort();  // forged without the key
    }
  }

  for (const SealState& state : {SealState{HostSeal{1, size}}, SealState{ViewerSeal{size, 9}}}) {
    std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM + 64);
    const std::size_t header = sealed_header_length(state);
    const std::size_t n = std::min(size, buf.size() - header);
    if (n > 0) std::memcpy(buf.data() + header, data, n);
    auto len = seal_datagram(key, state, size, buf);
    if (size < 4 || size > MAX_PLAIN_DATAGRAM) {
      if (len) std::abort();
      continue;
    }
    if (!len) std::abort();
    const auto sealed = std::span(buf).first(*len);
    auto sealed_header = read_sealed_header(sealed[3], sealed);
    if (!sealed_header) std::abort();
    auto inner = open_datagram(key, *sealed_header, sealed);
    if (!inner || inner->size() != size || std::memcmp(inner->data(), data, size) != 0) std::abort();
  }
  return 0;
}
