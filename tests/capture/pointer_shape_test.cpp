#include "host/pointer_shape.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace glw {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba at(const CursorPlane& plane, std::uint32_t x, std::uint32_t y) {
  const std::size_t o = CursorPlanes::offset(x, y);
  return {plane[o], plane[o + 1], plane[o + 2], plane[o + 3]};
}

// A monochrome 8 x 1 shape: AND mask row then XOR mask row, one byte each.
TEST(PointerShape, MonochromeMasksGiveOpaqueInvertingAndClearPixels) {
  // Pixels 0..3: AND 0/XOR 0 (black), AND 0/XOR 1 (white), AND 1/XOR 1 (invert), AND 1/XOR 0 (clear).
  const std::vector<std::uint8_t> bytes = {0b0011'0000, 0b0110'0000};
  CursorPlanes planes;
  convert_pointer_shape(planes, {8, 1, 1, PointerShapeKind::Monochrome}, bytes);
  EXPECT_EQ(planes.width, 8u);
  EXPECT_EQ(planes.height, 1u);
  struct Case {
    std::uint32_t x;
    Rgba blend, invert;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 255}, {0, 0, 0, 0}},
      {1, {255, 255, 255, 255}, {0, 0, 0, 0}},
      {2, {0, 0, 0, 0}, {255, 255, 255, 255}},
      {3, {0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(at(planes.blend, c.x, 0), c.blend) << c.x;
    EXPECT_EQ(at(planes.invert, c.x, 0), c.invert) << c.x;
  }
}

TEST(PointerShape, ColorIsPremultipliedAndMaskedColorSplitsByMask) {
  // BGRA: a half-transparent orange, an opaque blue, a clear pixel.
  const std::vector<std::uint8_t> color = {0, 128, 255, 128, 255, 0, 0, 255, 9, 9, 9, 0};
  CursorPlanes planes;
  convert_pointer_shape(planes, {3, 1, 12, PointerShapeKind::Color}, color);
  EXPECT_EQ(at(planes.blend, 0, 0), (Rgba{128, 64, 0, 128}));  // (255*128+127)/255, (128*128+127)/255
  EXPECT_EQ(at(planes.blend, 1, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(at(planes.blend, 2, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(planes.invert, 0, 0), (Rgba{0, 0, 0, 0}));

  // BGRX with the top byte as mask: 0 draws the colour, anything else inverts with it.
  const std::vector<std::uint8_t> masked = {10, 20, 30, 0, 255, 255, 255, 0xFF};
  convert_pointer_shape(planes, {2, 1, 8, PointerShapeKind::MaskedColor}, masked);
  EXPECT_EQ(at(planes.blend, 0, 0), (Rgba{30, 20, 10, 255}));
  EXPECT_EQ(at(planes.invert, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(planes.blend, 1, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(planes.invert, 1, 0), (Rgba{255, 255, 255, 255}));
  // The earlier colour shape is gone.
  EXPECT_EQ(at(planes.blend, 2, 0), (Rgba{0, 0, 0, 0}));
}

TEST(PointerShape, LargeShapesKeepTheirTopLeftAndShortBytesStayClear) {
  // 300 x 300 opaque white colour shape, but the bytes end after the first two rows.
  const std::uint32_t pitch = 300 * 4;
  std::vector<std::uint8_t> bytes(std::size_t{pitch} * 2, 255);
  CursorPlanes planes;
  convert_pointer_shape(planes, {300, 300, pitch, PointerShapeKind::Color}, bytes);
  EXPECT_EQ(planes.width, CURSOR_PLANE_SIZE);
  EXPECT_EQ(planes.height, CURSOR_PLANE_SIZE);
  EXPECT_EQ(at(planes.blend, 255, 1), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(at(planes.blend, 0, 2), (Rgba{0, 0, 0, 0}));

  // A monochrome shape whose XOR mask is missing reads those bits as 0: opaque black.
  const std::vector<std::uint8_t> and_only = {0x00};
  convert_pointer_shape(planes, {8, 1, 1, PointerShapeKind::Monochrome}, and_only);
  EXPECT_EQ(at(planes.blend, 7, 0), (Rgba{0, 0, 0, 255}));
}

TEST(PointerShape, EmptyShapeOnlyClears) {
  const std::vector<std::uint8_t> bytes(64, 255);
  CursorPlanes planes;
  convert_pointer_shape(planes, {4, 4, 16, PointerShapeKind::Color}, bytes);
  convert_pointer_shape(planes, {0, 4, 16, PointerShapeKind::Color}, bytes);
  EXPECT_EQ(planes.width, 0u);
  EXPECT_EQ(at(planes.blend, 0, 0), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace glw
