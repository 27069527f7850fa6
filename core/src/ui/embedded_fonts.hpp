#pragma once
// DejaVu Sans and DejaVu Sans Mono, built into the program: the default families.
#include <cstdint>
#include <span>

namespace glw {

std::span<const std::uint8_t> dejavu_sans();
std::span<const std::uint8_t> dejavu_sans_mono();

}  // namespace glw
