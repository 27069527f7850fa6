#pragma once
// What the prep pass reads and writes: the latest desktop image, the pointer over it and the
// NV12 picture it fills. Shared by the CPU reference and the fast CPU pass.
#include <cstddef>
#include <cstdint>

#include "host/pointer_shape.hpp"
#include "platform/screen_capture.hpp"

namespace glw {

struct PointerState {
  std::int32_t x = 0;  // top-left of the shape, in output coordinates
  std::int32_t y = 0;
  bool visible = false;
};

// How one pass runs. The output size is the desktop mode's size; the source image is that size
// turned back by `rotation` quarter turns (its width and height swap for 1 and 3).
struct PrepSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t rotation = 0;  // quarter turns 0..3
  float white = 1.0f;         // SDR white as a multiple of 80 nits (HDR desktops only)
};

// An NV12 picture owned elsewhere. Its size is the even size covering the output (4:2:0 needs
// even sizes); the extra column or row repeats the output's last one.
struct Nv12Target {
  std::uint8_t* luma = nullptr;
  std::size_t luma_stride = 0;
  std::uint8_t* chroma = nullptr;  // interleaved U, V; width / 2 pairs per row, height / 2 rows
  std::size_t chroma_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The even size that covers `size` (odd sizes grow by one).
constexpr std::uint32_t even_cover(std::uint32_t size) { return size + (size & 1u); }

// True when the image, the settings and the target fit together: the source is the output size
// turned by the rotation, the target is the even cover of the output, every size is above 0 and
// the image has its bytes.
bool prep_shapes_match(const DesktopImage& image, const PrepSettings& settings, const Nv12Target& target);

}  // namespace glw
