#pragma once
// A rectangle of screen pixels; right and bottom exclusive.
#include <cstdint>

namespace glw {

struct PixelRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

}  // namespace glw
