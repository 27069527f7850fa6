/*
 * Turns hex test-vector text into byte vectors, turns bytes back into lowercase hex, and builds
 * runs of consecutive byte values. from_hex accepts either case, two digits per byte, and throws
 * std::invalid_argument on any other character. to_hex writes two lowercase digits per byte, and
 * its template overload takes any container with data() and size().
 */
#pragma once
// Hex test vectors to bytes and back.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace glw::test {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex");
  };
  std::vector<std::uint8_t> out;
  // The loop stops while a full pair remains, so an odd trailing digit is dropped: "abc" gives the
  // single byte 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

inline std::string to_hex(const std::uint8_t* data, std::size_t len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

template <class Bytes>
std::string to_hex(const Bytes& bytes) {
  return to_hex(bytes.data(), bytes.size());
}

inline std::vector<std::uint8_t> byte_range(int first, int end) {
  std::vector<std::uint8_t> out;
  // The end is exclusive, so byte_range(0x00, 0x0d) gives 13 bytes, 0 to 12, and byte_range(0xb0,
  // 0x100) ends at 0xff.
  for (int b = first; b < end; ++b) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

}  // namespace glw::test
