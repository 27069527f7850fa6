/*
 * Translates the raw numbers of desktop duplication into the capture seam's types: rotation,
 * desktop format and pointer shape. It also grows the shape buffer, makes a refresh divisor that
 * is never zero, and writes raw values as log text. Each function stands alone and keeps no state.
 */
#include "platform/duplication_rules.hpp"

#include <fmt/format.h>

namespace glw {

Rotation rotation_from_dxgi(std::uint32_t mode_rotation) {
  switch (mode_rotation) {
    case 2: return Rotation::Rotate90;
    case 3: return Rotation::Rotate180;
    case 4: return Rotation::Rotate270;
    // Values 0 and 1, and any unknown value, also land here.
    default: return Rotation::Identity;
  }
}

std::optional<DesktopFormat> desktop_format_from_dxgi(std::uint32_t format) {
  if (format == DXGI_FORMAT_BGRA8_NUMBER) return DesktopFormat::Bgra8;
  if (format == DXGI_FORMAT_RGBA16F_NUMBER) return DesktopFormat::Rgba16f;
  return std::nullopt;
}

// Any format other than Rgba16f counts as four bytes, like Bgra8.
std::uint32_t desktop_format_bytes(DesktopFormat format) { return format == DesktopFormat::Rgba16f ? 8 : 4; }

std::optional<PointerShape> pointer_shape_from_dxgi(std::uint32_t type, std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t pitch) {
  PointerShape shape{width, height, pitch, PointerShapeKind::Color};
  switch (type) {
    case 1:
      shape.kind = PointerShapeKind::Monochrome;
      // Halving truncates, so a reported 32 x 64 mask pair gives a 32 x 32 image.
      shape.height = height / 2;
      return shape;
    case 2: shape.kind = PointerShapeKind::Color; return shape;
    case 4: shape.kind = PointerShapeKind::MaskedColor; return shape;
    // Any other type, 3 included, gives nothing.
    default: return std::nullopt;
  }
}

std::size_t grown_shape_buffer(std::size_t current, std::size_t needed) { return needed > current ? needed : current; }

// Mapping 0 to 1 keeps a later division by the denominator from dividing by zero.
std::uint32_t refresh_denominator(std::uint32_t denominator) { return denominator == 0 ? 1 : denominator; }

std::string dxgi_format_text(std::uint32_t format) { return fmt::format("DXGI_FORMAT({})", format); }

std::string dxgi_rotation_text(std::uint32_t rotation) { return fmt::format("DXGI_MODE_ROTATION({})", rotation); }

}  // namespace glw
