/*
 * Converts a cursor shape's bytes into two fixed-size RGBA planes, blend and invert, cropped to
 * CURSOR_PLANE_SIZE in each direction. Monochrome shapes read an AND mask followed by an XOR mask.
 * Color shapes give premultiplied pixels for blend. Masked-color shapes send each pixel to blend
 * or to invert according to its alpha byte. Reads past the end of the given bytes count as empty,
 * so a short buffer leaves the pixels it lacks transparent.
 */
#include "host/pointer_shape.hpp"

#include <algorithm>

namespace glw {

namespace {

void put(CursorPlane& plane, std::uint32_t x, std::uint32_t y, std::uint8_t r,
         std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // CursorPlanes::offset gives the pixel's first byte; its four bytes are written as R, G, B, A.
  std::uint8_t* p = &plane[CursorPlanes::offset(x, y)];
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// The bit of pixel x in row `row`; bits beyond the given bytes read as 0.
bool mask_bit(std::span<const std::uint8_t> bytes, std::size_t pitch, std::size_t row, std::uint32_t x) {
  const std::size_t at = row * pitch + x / 8;
  if (at >= bytes.size()) return false;
  // Bit 7 of each byte is the leftmost pixel: x = 10 reads byte 1 at bit 7 - 2 = 5.
  return ((bytes[at] >> (7 - x % 8)) & 1) != 0;
}

// Pixel x of row y as four bytes, or nothing when the bytes end before it.
const std::uint8_t* pixel(std::span<const std::uint8_t> bytes, std::size_t pitch, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = std::size_t{y} * pitch + std::size_t{x} * 4;
  // The second test catches a sum that has wrapped around.
  if (at + 4 > bytes.size() || at + 4 < at) return nullptr;
  return &bytes[at];
}

// Rounds to nearest: c = 200 and a = 128 give (25600 + 127) / 255 = 100.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

}  // namespace

void convert_pointer_shape(CursorPlanes& planes, const PointerShape& shape, std::span<const std::uint8_t> bytes) {
  // Both planes are cleared first, so pixels outside the shape or without data stay fully
  // transparent.
  std::fill(planes.blend.begin(), planes.blend.end(), std::uint8_t{0});
  std::fill(planes.invert.begin(), planes.invert.end(), std::uint8_t{0});
  const std::uint32_t w = std::min(shape.width, CURSOR_PLANE_SIZE);
  const std::uint32_t h = std::min(shape.height, CURSOR_PLANE_SIZE);
  planes.width = w;
  planes.height = h;
  if (w == 0 || h == 0) return;
  const std::size_t pitch = shape.pitch;

  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      switch (shape.kind) {
        case PointerShapeKind::Monochrome: {
          const bool and_bit = mask_bit(bytes, pitch, y, x);
          // The XOR mask starts shape.height rows after the AND mask. The uncropped height is
          // used, so the mask is found even when h was cut down.
          const bool xor_bit = mask_bit(bytes, pitch, std::size_t{y} + shape.height, x);
          // AND 0 draws an opaque pixel, white when XOR is 1 and black when XOR is 0. AND 1 with
          // XOR 1 goes to the invert plane. AND 1 with XOR 0 stays transparent.
          if (!and_bit) {
            const std::uint8_t c = xor_bit ? 255 : 0;
            put(planes.blend, x, y, c, c, c, 255);
          } else if (xor_bit) {
            put(planes.invert, x, y, 255, 255, 255, 255);
          }
          break;
        }
        case PointerShapeKind::Color: {
          const std::uint8_t* p = pixel(bytes, pitch, x, y);
          if (p == nullptr) break;
          const std::uint8_t a = p[3];
          // Source bytes come as B, G, R, A; they are reordered to R, G, B and premultiplied by
          // their own alpha.
          put(planes.blend, x, y, premultiply(p[2], a), premultiply(p[1], a), premultiply(p[0], a), a);
          break;
        }
        case PointerShapeKind::MaskedColor: {
          const std::uint8_t* p = pixel(bytes, pitch, x, y);
          if (p == nullptr) break;
          // An alpha byte of 0 puts the color into blend as an opaque pixel; any other value puts
          // the color into the invert plane.
          if (p[3] == 0) {
            put(planes.blend, x, y, p[2], p[1], p[0], 255);
          } else {
            put(planes.invert, x, y, p[2], p[1], p[0], 255);
          }
          break;
        }
      }
    }
  }
}

}  // namespace glw
