/*
 * BgraImage stores tightly packed 4-byte pixels. view() hands the prep functions a DesktopImage
 * pointing into those bytes, so the image must outlive the view. Nv12Buffer rounds its size up to
 * even and keeps luma plus interleaved chroma, with both planes pre-filled with 0xEE so untouched
 * bytes stand out. target() exposes both planes with a stride equal to the width. settings_for
 * fills only the size and the rotation of a PrepSettings.
 */
#pragma once
// Desktop images and NV12 pictures in memory for the prep tests.
#include <cstdint>
#include <vector>

#include "host/prep_frame.hpp"

namespace glw::test {

struct Bgra {
  std::uint8_t b = 0, g = 0, r = 0, a = 255;
};

struct BgraImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;

  BgraImage(std::uint32_t w, std::uint32_t h, Bgra fill = {}) : width(w), height(h) {
    bytes.reserve(std::size_t{w} * h * 4);
    // Every pixel gets the fill colour; alpha defaults to 255, so a fill of {b, g, r} is opaque.
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) bytes.insert(bytes.end(), {fill.b, fill.g, fill.r, fill.a});
  }
  void set(std::uint32_t x, std::uint32_t y, Bgra c) {
    // .at() throws on an out-of-range pixel rather than writing past the bytes.
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    bytes.at(at) = c.b;
    bytes.at(at + 1) = c.g;
    bytes.at(at + 2) = c.r;
    bytes.at(at + 3) = c.a;
  }
  DesktopImage view() const { return {bytes.data(), std::size_t{width} * 4, width, height, DesktopFormat::Bgra8}; }
};

struct Nv12Buffer {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> luma, chroma;

  // The even size covering w x h.
  Nv12Buffer(std::uint32_t w, std::uint32_t h)
      : width(even_cover(w)), height(even_cover(h)), luma(std::size_t{width} * height, 0xEE),
        chroma(std::size_t{width} * height / 2, 0xEE) {}
  // The chroma plane holds width / 2 UV pairs per row, so its row stride is also width bytes; with
  // height / 2 rows that gives the width * height / 2 bytes allocated.
  Nv12Target target() { return {luma.data(), width, chroma.data(), width, width, height}; }
  std::uint8_t y(std::uint32_t x, std::uint32_t row) const { return luma[std::size_t{row} * width + x]; }
  // ux and uy are chroma coordinates at half resolution; U sits at the even byte and V at the next
  // one.
  std::uint8_t u(std::uint32_t ux, std::uint32_t uy) const { return chroma[std::size_t{uy} * width + ux * 2]; }
  std::uint8_t v(std::uint32_t ux, std::uint32_t uy) const { return chroma[std::size_t{uy} * width + ux * 2 + 1]; }
};

inline PrepSettings settings_for(std::uint32_t w, std::uint32_t h, std::uint8_t rotation = 0) {
  PrepSettings s;
  s.width = w;
  s.height = h;
  s.rotation = rotation;
  return s;
}

}  // namespace glw::test
