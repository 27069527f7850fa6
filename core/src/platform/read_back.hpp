#pragma once
// A CPU copy of one texture with tightly packed rows (top row first, no padding).
#include <cstdint>
#include <vector>

namespace glw {

struct ReadBack {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bytes_per_pixel = 4;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace glw
