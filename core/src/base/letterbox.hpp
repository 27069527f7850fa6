#pragma once
// Where a decoded picture lands in the back buffer and what the video shader needs to sample it.
#include <cstdint>

namespace glw {

// A rectangle in back-buffer pixels (fractional: the Direct3D viewport takes floats).
struct Letterbox {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// The picture scaled to touch two opposite edges of the back buffer, keeping its aspect ratio,
// centred with bars. A picture size of 0 counts as 1; sizes are capped at 65535.
Letterbox letterbox(std::uint32_t back_width, std::uint32_t back_height, std::uint32_t picture_width,
                    std::uint32_t picture_height);

// The same rectangle in whole pixels, for viewports that take integers (OpenGL).
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
PixelRect whole_pixels(const Letterbox& box);

struct Float2 {
  float x = 0;
  float y = 0;
  friend bool operator==(const Float2&, const Float2&) = default;
};

// The pixel shader's constants: planes are made for the largest picture of a stream, so a
// smaller picture samples only its own part and stops half a texel inside its last row/column.
struct PictureConstants {
  Float2 scale;       // picture / plane
  Float2 luma_max;    // (picture - 0.5) / plane
  Float2 chroma_max;  // (picture / 2 - 0.5) / (plane / 2)
  Float2 unused;
};
static_assert(sizeof(PictureConstants) == 32);

// Plane sizes below 2 count as 2; the picture is limited to the planes per axis.
PictureConstants picture_constants(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t plane_width,
                                   std::uint32_t plane_height);

}  // namespace glw
