#pragma once
// The prep pass's pixel arithmetic on the CPU, one pixel at a time in single precision as the
// GPU does it: undo the rotation, bring an HDR desktop down to SDR, blend the pointer in and
// write BT.709 limited-range NV12 with each chroma sample the average of a 2 x 2 block. It is
// the yardstick the shaders and the fast CPU pass are checked against.
#include <array>
#include <cstdint>

#include "host/pointer_shape.hpp"
#include "host/prep_frame.hpp"

namespace glw {

using Rgb = std::array<float, 3>;

// Half-precision bits to float (infinities and NaNs included).
float half_to_float(std::uint16_t bits);

// HDR linear light (1.0 = 80 nits) to an sRGB-encoded SDR channel with white at `white`:
// scaled, knee at 0.8, sRGB transfer.
float hdr_to_sdr(float linear, float white);

// The colour of output pixel (px, py) after rotation, HDR conversion and the pointer, clamped
// to 0..1; px and py are clamped to the output first. The cursor takes part when `cursor` is
// not null, the pointer is visible and the planes hold a shape.
Rgb prep_color(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
               const PointerState& pointer, std::int64_t px, std::int64_t py);

// Limited-range BT.709 from gamma-encoded 0..1 colour, as 0..255 before rounding.
float luma_of(const Rgb& c);
std::array<float, 2> chroma_of(const Rgb& average);

// Fills the whole target. False (and nothing written) when the shapes do not fit together.
bool prep_reference(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
                    const PointerState& pointer, const Nv12Target& target);

}  // namespace glw
