// The STUN response parser and the STUN-or-datagram test on arbitrary packets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proto/stun.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool stun = glw::is_stun_packet(bytes);
  const auto response = glw::parse_stun_response(bytes);
  if (response) {
    // Only a well-formed success response with an address attribute parses.
    if (!stun || size < 24 || data[0] != 0x01 || data[1] != 0x01) std::abort();
    if (!response->mapped.is_v4() && !response->mapped.is_v6()) std::abort();
    for (std::size_t i = 0; i < 12; ++i)
      if (response->transaction[i] != data[8 + i]) std::abort();
  }
  if (size >= 12) {
    glw::StunTransactionId id{};
    for (std::size_t i = 0; i < 12; ++i) id[i] = data[i];
    const auto plain = glw::read_stun_address(bytes.subspan(12), false, id);
    const auto xored = glw::read_stun_address(bytes.subspan(12), true, id);
    if (plain.has_value() != xored.has_value()) std::abort();
  }
  return 0;
}
