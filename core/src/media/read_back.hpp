#pragma once
// A CPU copy of one texture with tightly packed rows (top row first, no padding).
#include <cstdint>
#include <optional>
#include <vector>

namespace glw {

struct ReadBack {
  std::vector<std::uint8_t> bytes;
  std::uint32_t bytes_per_pixel = 4;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Bytes per pixel of a DXGI format for a read-back: 1 for R8, 2 for R8G8, 4 for the 32-bit
// formats; nothing for the others (64-bit, block-compressed, planar), whose rows the
// tight copy would cut wrongly.
std::optional<std::uint32_t> read_back_bytes_per_pixel(std::uint32_t dxgi_format);

}  // namespace glw
