#pragma once
// Pictures and bitstream helpers shared by the video tests and the codec benchmark: flat
// colours and a moving synthetic desktop in NV12, and the NAL unit types of an Annex B stream.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/nv12_picture.hpp"

namespace glw::test {

struct Yuv {
  std::uint8_t y, u, v;
};

// BT.709 limited range of a few sRGB colours.
inline constexpr Yuv RED_709{63, 102, 240};
inline constexpr Yuv GREY_709{126, 128, 128};  // sRGB 128, 128, 128

// Fills a rectangle (clipped to the picture); chroma covers the 2x2 blocks whose top-left
// sample lies inside it.
inline void fill_rect(Nv12Picture& p, int left, int top, int width, int height, Yuv colour) {
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min<int>(left + width, static_cast<int>(p.width));
  const int y1 = std::min<int>(top + height, static_cast<int>(p.height));
  for (int y = y0; y < y1; ++y) {
    std::fill(p.luma.begin() + y * static_cast<long>(p.width) + x0, p.luma.begin() + y * static_cast<long>(p.width) + x1,
              colour.y);
  }
  for (int y = (y0 + 1) / 2; y < (y1 + 1) / 2; ++y) {
    for (int x = (x0 + 1) / 2; x < (x1 + 1) / 2; ++x) {
      p.chroma[y * p.chroma_stride() + 2 * x] = colour.u;
      p.chroma[y * p.chroma_stride() + 2 * x + 1] = colour.v;
    }
  }
}

// Lines of "text": short dark runs on a light window, laid out by a fixed hash so each frame
// draws the same glyphs; `scroll` shifts the lines upwards.
inline void draw_text(Nv12Picture& p, int left, int top, int width, int height, int scroll) {
  const int x1 = std::min<int>(left + width, static_cast<int>(p.width));
  const int y1 = std::min<int>(top + height, static_cast<int>(p.height));
  for (int y = std::max(top, 0); y < y1; ++y) {
    const int line_row = (y - top + scroll) % 16;
    if (line_row < 3 || line_row > 12) continue;
    const std::uint32_t line = static_cast<std::uint32_t>((y - top + scroll) / 16);
    std::uint8_t* row = p.luma.data() + y * static_cast<long>(p.width);
    for (int x = std::max(left + 4, 0); x < x1 - 4; ++x) {
      const std::uint32_t glyph = static_cast<std::uint32_t>(x - left) / 7;
      const std::uint32_t h = (glyph * 2654435761u) ^ (line * 40503u) ^ static_cast<std::uint32_t>(line_row * 97);
      if ((h >> 7) % 5 == 0) continue;  // a space
      if (((h >> (static_cast<unsigned>(x - left) % 7)) & 1u) != 0) row[x] = 40;
    }
  }
}

// A desktop at frame `frame`: a wallpaper gradient, two still windows with text, a window
// that slides sideways and a text pane that scrolls, as a screen share sees them.
inline void draw_desktop(Nv12Picture& p, int frame) {
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = p.luma.data() + y * static_cast<long>(w);
    const auto base = static_cast<std::uint8_t>(60 + (y * 60) / std::max(h, 1));
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(base + (x * 20) / std::max(w, 1));
  }
  for (std::uint32_t y = 0; y < p.chroma_height(); ++y) {
    for (std::uint32_t x = 0; x < p.chroma_width(); ++x) {
      p.chroma[y * p.chroma_stride() + 2 * x] = 150;
      p.chroma[y * p.chroma_stride() + 2 * x + 1] = 112;
    }
  }
  const Yuv window{225, 128, 128};
  const Yuv title{90, 140, 118};
  fill_rect(p, w / 20, h / 12, w / 2, h / 2, window);
  fill_rect(p, w / 20, h / 12, w / 2, 24, title);
  draw_text(p, w / 20, h / 12 + 24, w / 2, h / 2 - 24, 0);
  fill_rect(p, w / 2, h / 3, w / 2 - w / 20, h / 2, window);
  fill_rect(p, w / 2, h / 3, w / 2 - w / 20, 24, title);
  draw_text(p, w / 2, h / 3 + 24, w / 2 - w / 20, h / 2 - 24, frame * 2);
  const int slide = (frame * 8) % std::max(w - w / 4, 1);
  fill_rect(p, slide, h - h / 4 - 8, w / 4, h / 4, window);
  draw_text(p, slide, h - h / 4 - 8, w / 4, h / 4, 0);
}

// The types of the NAL units in an Annex B access unit, in order.
inline std::vector<int> nal_types(std::span<const std::uint8_t> au) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back((au[i + 3] >> 1) & 0x3F);
      i += 2;
    }
  }
  return types;
}

}  // namespace glw::test
