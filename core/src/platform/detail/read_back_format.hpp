#pragma once
// Which texture formats a read-back can copy with tight rows.
#include <cstdint>
#include <optional>

namespace glw {

// Bytes per pixel of a DXGI format for a read-back: 1 for R8, 2 for R8G8, 4 for the 32-bit
// formats; nothing for the others (64-bit, block-compressed, planar), whose rows the
// tight copy would cut wrongly.
std::optional<std::uint32_t> read_back_bytes_per_pixel(std::uint32_t dxgi_format);

}  // namespace glw
