#pragma once
// The clipboard's Unicode text block as the program reads it.
#include <cstddef>
#include <string>

namespace glw {

inline constexpr std::size_t CLIPBOARD_MAX_UNITS = 65536;

// The text of a block of block_units UTF-16 units: up to the first NUL, the block's end or
// 65,536 units, whichever comes first; unpaired surrogates become U+FFFD.
std::string clipboard_block_text(const char16_t* block, std::size_t block_units);

}  // namespace glw
