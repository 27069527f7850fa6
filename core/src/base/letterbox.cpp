/*
 * Fits a picture into a back buffer with bars and works out the video shader's sampling limits.
 * letterbox chooses the touching side by cross-multiplying the sizes, and whole_pixels rounds the
 * resulting edges for integer viewports. picture_constants works on its own inputs and uses
 * neither of them.
 */
#include "base/letterbox.hpp"

#include <algorithm>
#include <cmath>

namespace glw {
namespace {

// Clamping keeps every size within what the float math below handles; a back-buffer size of 0
// stays 0.
float capped(std::uint32_t v) { return static_cast<float>(std::min<std::uint32_t>(v, 65535)); }

}  // namespace

Letterbox letterbox(std::uint32_t back_width, std::uint32_t back_height, std::uint32_t picture_width,
                    std::uint32_t picture_height) {
  const float bw = capped(back_width);
  const float bh = capped(back_height);
  const float pw = capped(std::max<std::uint32_t>(1, picture_width));
  const float ph = capped(std::max<std::uint32_t>(1, picture_height));
  Letterbox box;
  // The touching side is set exactly, so that a full-width picture has no sliver of a bar.
  if (static_cast<double>(bw) * ph <= static_cast<double>(bh) * pw) {
    // The products, up to about 4.3e9, are compared in double so they compare exactly. A 1280x720
    // picture on 1920x1080 gives 1382400 on both sides and fills the buffer; 640x480 takes the
    // other branch, with width 1440 and x = 240.
    box.width = bw;
    box.height = static_cast<float>(static_cast<double>(ph) * bw / pw);
  } else {
    box.height = bh;
    box.width = static_cast<float>(static_cast<double>(pw) * bh / ph);
  }
  box.x = (bw - box.width) / 2;
  box.y = (bh - box.height) / 2;
  return box;
}

PixelRect whole_pixels(const Letterbox& box) {
  // Round the edges, not the size, so the bars on both sides differ by at most one pixel.
  const auto left = static_cast<int>(std::lround(box.x));
  const auto top = static_cast<int>(std::lround(box.y));
  // lround rounds halves away from zero, so x = 0.5 with width 3 gives left 1, right 4 and width
  // 3.
  const auto right = static_cast<int>(std::lround(box.x + box.width));
  const auto bottom = static_cast<int>(std::lround(box.y + box.height));
  return {left, top, right - left, bottom - top};
}

PictureConstants picture_constants(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t plane_width,
                                   std::uint32_t plane_height) {
  // Planes of at least 2 keep plane / 2 nonzero in the chroma limit.
  const float plane_w = capped(std::max<std::uint32_t>(2, plane_width));
  const float plane_h = capped(std::max<std::uint32_t>(2, plane_height));
  const float w = std::min(capped(picture_width), plane_w);
  const float h = std::min(capped(picture_height), plane_h);
  PictureConstants c;
  c.scale = {w / plane_w, h / plane_h};
  // For a 1920x1080 picture in 1920x1088 planes: scale.y = 1080/1088, luma_max.y = 1079.5/1088 and
  // chroma_max.y = 539.5/544.
  c.luma_max = {(w - 0.5f) / plane_w, (h - 0.5f) / plane_h};
  c.chroma_max = {(w / 2 - 0.5f) / (plane_w / 2), (h / 2 - 0.5f) / (plane_h / 2)};
  return c;
}

}  // namespace glw
