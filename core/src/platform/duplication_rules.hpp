#pragma once
// The pure rules of desktop duplication, kept apart from DXGI so that they are tested on every
// system: which formats are asked for, what a mode's rotation and a frame's format mean to the
// capture seam, how pointer shapes are sized, and how DXGI's numbers are shown in the log.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/display_config.hpp"
#include "platform/screen_capture.hpp"

namespace glw {

// DXGI_FORMAT numbers the capture understands.
inline constexpr std::uint32_t DXGI_FORMAT_RGBA16F_NUMBER = 10;  // DXGI_FORMAT_R16G16B16A16_FLOAT
inline constexpr std::uint32_t DXGI_FORMAT_BGRA8_NUMBER = 87;    // DXGI_FORMAT_B8G8R8A8_UNORM

// The formats offered to DuplicateOutput1, most wanted first: an HDR desktop stays in float
// and is converted by the prep pass; everything else arrives as 8-bit BGRA.
inline constexpr std::array<std::uint32_t, 2> DUPLICATION_FORMATS = {DXGI_FORMAT_RGBA16F_NUMBER,
                                                                    DXGI_FORMAT_BGRA8_NUMBER};

// The pointer shape buffer's starting size (a 256 x 256 colour shape).
inline constexpr std::size_t POINTER_SHAPE_BUFFER_START = 262'144;

// DXGI_MODE_ROTATION (1 identity, 2 = 90, 3 = 180, 4 = 270 degrees; 0 unspecified) as quarter
// turns; anything unknown counts as unrotated.
Rotation rotation_from_dxgi(std::uint32_t mode_rotation);

// The desktop texture's DXGI_FORMAT as the seam's format; nothing for a format we cannot read.
std::optional<DesktopFormat> desktop_format_from_dxgi(std::uint32_t format);

// Bytes per pixel of a desktop format.
std::uint32_t desktop_format_bytes(DesktopFormat format);

// The shape as the seam hands it on: DXGI reports a monochrome shape's height as both masks
// stacked, the image is half of it. Nothing for a shape type we do not draw.
std::optional<PointerShape> pointer_shape_from_dxgi(std::uint32_t type, std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t pitch);

// The shape buffer's size for a shape of `needed` bytes: it only grows.
std::size_t grown_shape_buffer(std::size_t current, std::size_t needed);

// A refresh rate's denominator as a divisor: DXGI may report 0.
std::uint32_t refresh_denominator(std::uint32_t denominator);

// "DXGI_FORMAT(87)" and "DXGI_MODE_ROTATION(1)": the enumeration type's name and the number.
std::string dxgi_format_text(std::uint32_t format);
std::string dxgi_rotation_text(std::uint32_t rotation);

}  // namespace glw
