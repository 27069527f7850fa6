#pragma once
// The mouse pointer as the prep pass draws it: two 256 x 256 RGBA planes, one blended over the
// desktop (premultiplied colour and coverage) and one whose opaque pixels invert the desktop.
// Every pointer shape the capture source reports is turned into these two planes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/screen_capture.hpp"

namespace glw {

inline constexpr std::uint32_t CURSOR_PLANE_SIZE = 256;
inline constexpr std::size_t CURSOR_PLANE_BYTES = std::size_t{CURSOR_PLANE_SIZE} * CURSOR_PLANE_SIZE * 4;

// RGBA bytes, rows of CURSOR_PLANE_SIZE * 4 bytes: CURSOR_PLANE_BYTES, on the heap. Two planes
// of 256 KiB are no thread's stack's to hold: a small stack limit (ulimit -s 512) ended every share.
using CursorPlane = std::vector<std::uint8_t>;

struct CursorPlanes {
  CursorPlane blend = CursorPlane(CURSOR_PLANE_BYTES);
  CursorPlane invert = CursorPlane(CURSOR_PLANE_BYTES);
  std::uint32_t width = 0;  // the part in use, at most CURSOR_PLANE_SIZE each; 0 before any shape
  std::uint32_t height = 0;

  const std::uint8_t* blend_at(std::uint32_t x, std::uint32_t y) const { return &blend[offset(x, y)]; }
  const std::uint8_t* invert_at(std::uint32_t x, std::uint32_t y) const { return &invert[offset(x, y)]; }
  static std::size_t offset(std::uint32_t x, std::uint32_t y) {
    return (std::size_t{y} * CURSOR_PLANE_SIZE + x) * 4;
  }
};

// Rewrites both planes from `shape` and its bytes (rows `pitch` apart). Shapes larger than the
// planes keep their top-left corner; pixels the bytes do not reach stay transparent.
// Colour shapes are straight (not premultiplied) BGRA; masked-colour shapes are BGRX whose top
// byte says "invert" when not 0; monochrome shapes are an AND mask then an XOR mask, one bit per
// pixel, most significant bit first.
void convert_pointer_shape(CursorPlanes& planes, const PointerShape& shape, std::span<const std::uint8_t> bytes);

}  // namespace glw
