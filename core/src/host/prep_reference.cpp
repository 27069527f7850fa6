/*
 * Computes the prep output one pixel at a time in single precision. prep_shapes_match guards every
 * entry point. prep_color maps an output pixel back through the rotation to the source, loads it
 * (decoding half floats and applying hdr_to_sdr when the desktop is not 8-bit), then blends and
 * inverts the pointer. prep_reference writes each luma sample from one prep_color call and each
 * chroma sample from the float average of four more calls, so every pixel's colour is computed
 * twice.
 */
#include "host/prep_reference.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace glw {

bool prep_shapes_match(const DesktopImage& image, const PrepSettings& settings, const Nv12Target& target) {
  if (image.data == nullptr || settings.width == 0 || settings.height == 0 || settings.rotation > 3) return false;
  const bool turned = (settings.rotation & 1) != 0;
  const std::uint32_t src_w = turned ? settings.height : settings.width;
  const std::uint32_t src_h = turned ? settings.width : settings.height;
  // Any format other than Bgra8 is taken as four 16-bit halves per pixel.
  const std::size_t bytes_per_pixel = image.format == DesktopFormat::Bgra8 ? 4 : 8;
  if (image.width != src_w || image.height != src_h || image.stride < std::size_t{src_w} * bytes_per_pixel) return false;
  if (target.luma == nullptr || target.chroma == nullptr) return false;
  if (target.width != even_cover(settings.width) || target.height != even_cover(settings.height)) return false;
  // The chroma stride must hold width / 2 pairs of 2 bytes, which is target.width bytes.
  return target.luma_stride >= target.width && target.chroma_stride >= target.width;
}

float half_to_float(std::uint16_t bits) {
  const std::uint32_t sign = (bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1F;
  std::uint32_t mantissa = bits & 0x3FFu;
  std::uint32_t out = 0;
  if (exponent == 0) {
    if (mantissa == 0) {
      out = sign;
    } else {  // subnormal: normalise
      // A subnormal is shifted until the implicit bit 0x400 appears, and e counts the extra
      // shifts. For 0x0001, ten shifts leave e = 9 and an exponent field of 127 - 15 - 9 = 103,
      // which is 2^-24.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      out = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
    }
  } else if (exponent == 0x1F) {
    // An all-ones exponent stays all ones and the mantissa is carried over, so NaNs stay NaN and
    // infinities stay infinite.
    out = sign | 0x7F800000u | (mantissa << 13);
  } else {
    out = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(out);
}

float hdr_to_sdr(float linear, float white) {
  const float c = std::max(linear, 0.0f) / white;
  // Below 0.8 the value passes through; above it the excess is squeezed toward a ceiling of 1.0.
  // For c = 1.0, t = 0.8 + 0.2 * (1 - e^-1) = 0.926, which encodes to about 0.967.
  float t = std::min(c, 0.8f) + 0.2f * (1.0f - std::exp(-5.0f * std::max(c - 0.8f, 0.0f)));
  t = std::max(t, 0.0f);
  return t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
}

namespace {

float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

Rgb load(const DesktopImage& image, std::uint32_t x, std::uint32_t y, float white) {
  const std::uint8_t* row = image.data + std::size_t{y} * image.stride;
  if (image.format == DesktopFormat::Bgra8) {
    const std::uint8_t* p = row + std::size_t{x} * 4;
    return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f};
  }
  // The three halves are taken as R, G, B in memory order, unlike the B, G, R bytes of Bgra8.
  std::uint16_t h[3];
  std::memcpy(h, row + std::size_t{x} * 8, sizeof h);
  return {hdr_to_sdr(half_to_float(h[0]), white), hdr_to_sdr(half_to_float(h[1]), white),
          hdr_to_sdr(half_to_float(h[2]), white)};
}

}  // namespace

Rgb prep_color(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
               const PointerState& pointer, std::int64_t px, std::int64_t py) {
  const std::int64_t w = settings.width;
  const std::int64_t h = settings.height;
  // The clamps let callers ask for the padding column or row of an even cover; they get the last
  // real pixel.
  px = std::clamp<std::int64_t>(px, 0, w - 1);
  py = std::clamp<std::int64_t>(py, 0, h - 1);
  std::int64_t sx = px;
  std::int64_t sy = py;
  switch (settings.rotation) {
    case 1: sx = py; sy = w - 1 - px; break;
    case 2: sx = w - 1 - px; sy = h - 1 - py; break;
    case 3: sx = h - 1 - py; sy = px; break;
    default: break;
  }
  // A white of zero or below would divide by nothing, so 1.0 is used instead.
  const float white = settings.white > 0.0f ? settings.white : 1.0f;
  Rgb c = load(image, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy), white);

  if (cursor != nullptr && pointer.visible && cursor->width != 0 && cursor->height != 0) {
    // The pointer is placed in output coordinates, after the rotation has been undone.
    const std::int64_t cx = px - pointer.x;
    const std::int64_t cy = py - pointer.y;
    if (cx >= 0 && cy >= 0 && cx < cursor->width && cy < cursor->height) {
      const std::uint8_t* b = cursor->blend_at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
      const std::uint8_t* x = cursor->invert_at(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
      const float alpha = b[3] / 255.0f;
      for (int i = 0; i < 3; ++i) c[i] = c[i] * (1.0f - alpha) + b[i] / 255.0f;
      if (x[3] / 255.0f > 0.5f) {
        for (int i = 0; i < 3; ++i) {
          // The inversion is done on the colour rounded to 8 bits, so the XOR acts on the same
          // levels as the fast pass's.
          const auto level = static_cast<std::uint32_t>(std::lround(saturate(c[i]) * 255.0f));
          c[i] = static_cast<float>(level ^ x[i]) / 255.0f;
        }
      }
    }
  }
  for (float& v : c) v = saturate(v);
  return c;
}

float luma_of(const Rgb& c) {
  return 255.0f * (219.0f / 255.0f * (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]) + 16.0f / 255.0f);
}

std::array<float, 2> chroma_of(const Rgb& a) {
  const float y = 0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2];
  // Cb comes from blue (a[2]) and Cr from red (a[0]). The factors are 224/255 divided by 1.8556
  // and 1.5748.
  return {255.0f * (0.473394811f * (a[2] - y) + 128.0f / 255.0f), 255.0f * (0.557805002f * (a[0] - y) + 128.0f / 255.0f)};
}

namespace {

// This rounds half up, then clamps to 0..255.
std::uint8_t unorm8(float v255) { return static_cast<std::uint8_t>(std::clamp(std::floor(v255 + 0.5f), 0.0f, 255.0f)); }

}  // namespace

bool prep_reference(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
                    const PointerState& pointer, const Nv12Target& target) {
  if (!prep_shapes_match(image, settings, target)) return false;
  for (std::uint32_t y = 0; y < target.height; ++y) {
    for (std::uint32_t x = 0; x < target.width; ++x) {
      target.luma[y * target.luma_stride + x] = unorm8(luma_of(prep_color(image, settings, cursor, pointer, x, y)));
    }
  }
  for (std::uint32_t uy = 0; uy < target.height / 2; ++uy) {
    for (std::uint32_t ux = 0; ux < target.width / 2; ++ux) {
      Rgb sum{};
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const Rgb c = prep_color(image, settings, cursor, pointer, 2 * ux + dx, 2 * uy + dy);
          for (int i = 0; i < 3; ++i) sum[i] += c[i];
        }
      }
      const Rgb average{sum[0] / 4.0f, sum[1] / 4.0f, sum[2] / 4.0f};
      const auto uv = chroma_of(average);
      std::uint8_t* out = target.chroma + uy * target.chroma_stride + std::size_t{ux} * 2;
      out[0] = unorm8(uv[0]);
      out[1] = unorm8(uv[1]);
    }
  }
  return true;
}

}  // namespace glw
