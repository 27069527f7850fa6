/*
 * Builds byte vectors for datagram tests: datagram makes a zero-filled buffer with a four-byte
 * prefix, and the put_ helpers write integers into it, low byte first. They never grow the vector,
 * so each offset plus width must fit within the size given to datagram.
 */
#pragma once
// Small builders for datagram tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace glw::test {

// "gl", version, kind, then zeros up to `size` bytes.
inline std::vector<std::uint8_t> datagram(std::uint8_t version, std::uint8_t kind, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  const std::uint8_t prefix[] = {'g', 'l', version, kind};
  // A size under 4 cuts the prefix short: size 2 keeps only 'g', 'l'.
  for (std::size_t i = 0; i < 4 && i < size; ++i) bytes[i] = prefix[i];
  return bytes;
}

inline void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  // For example, 0x1234 at offset 0 gives b[0] = 0x34 and b[1] = 0x12.
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_u64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace glw::test
