/*
 * Builds the dark and light palettes as compile-time constants and hands out one of them by
 * reference. Each entry's position in its list is its PaletteIndex, and both lists must keep the
 * same order.
 */
#include "tray/palette.hpp"

namespace glw {
namespace {

// Splits 0xRRGGBB into its three bytes, taking the low 8 bits of each shift, and adds the alpha.
// For example, hex(0xEEB8C4) gives 0xEE, 0xB8, 0xC4, 255, and hex(0, 0x7A) gives zero colour bytes
// with alpha 0x7A.
constexpr Rgba hex(unsigned v, std::uint8_t alpha = 255) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), alpha};
}

constexpr Palette DARK_PALETTE{
    hex(0x111111), hex(0x1B1B1B), hex(0x222222), hex(0x222222), hex(0xDBDBDB), hex(0xF2F2F2), hex(0xAFAFAF),
    hex(0x444444), hex(0x2C2C2C), hex(0x393939), hex(0x393939), hex(0x444444), hex(0x6D6D6D), hex(0x444444),
    hex(0x6D6D6D), hex(0x8A8A8A), hex(0xEEB8C4), hex(0xEAA4B4), hex(0xEEB8C4), hex(0xEEB8C4), hex(0xFC432E),
    hex(0xE06400), hex(0x099D59), hex(0x3B161F), hex(0, 0x7A), hex(0, 0x5C), hex(0, 0x99)};

constexpr Palette LIGHT_PALETTE{
    hex(0xFFFFFF), hex(0xF8F8F8), hex(0xFFFFFF), hex(0xFFFFFF), hex(0x292929), hex(0x131313), hex(0x505050),
    hex(0xC6C6C6), hex(0xE9E9E9), hex(0xDADADA), hex(0xE9E9E9), hex(0xE1E1E1), hex(0x505050), hex(0x292929),
    hex(0x8F8F8F), hex(0x717171), hex(0xEEB8C4), hex(0xEAA4B4), hex(0xA63F56), hex(0xA63F56), hex(0xF03823),
    hex(0xD45B00), hex(0x079355), hex(0x3B161F), hex(0, 0x29), hex(0, 0x1F), hex(0, 0x66)};

}  // namespace

// A reference to a static constant, valid for the program's whole run.
const Palette& palette(bool dark) { return dark ? DARK_PALETTE : LIGHT_PALETTE; }

}  // namespace glw
