// The pure rules of desktop duplication: formats offered, rotations, formats and pointer shapes
// as the capture seam sees them, and DXGI's numbers in the log.
#include <gtest/gtest.h>

#include "platform/duplication_rules.hpp"

namespace glw {
namespace {

// The format list is offered in this order, so the float format must stay first; the numbers are
// the DXGI format values named beside them.
TEST(DuplicationRules, OffersFloatBeforeEightBit) {
  ASSERT_EQ(DUPLICATION_FORMATS.size(), 2u);
  EXPECT_EQ(DUPLICATION_FORMATS[0], 10u);  // R16G16B16A16_FLOAT
  EXPECT_EQ(DUPLICATION_FORMATS[1], 87u);  // B8G8R8A8_UNORM
}

// Only DXGI values 2, 3 and 4 become quarter turns; 0, 1 and any unknown value such as 99 all fall
// back to Identity.
TEST(DuplicationRules, RotationsAsQuarterTurns) {
  const struct {
    std::uint32_t dxgi;
    Rotation rotation;
  } cases[] = {{0, Rotation::Identity}, {1, Rotation::Identity}, {2, Rotation::Rotate90},
               {3, Rotation::Rotate180}, {4, Rotation::Rotate270}, {99, Rotation::Identity}};
  for (const auto& c : cases) EXPECT_EQ(rotation_from_dxgi(c.dxgi), c.rotation) << c.dxgi;
}

TEST(DuplicationRules, DesktopFormats) {
  EXPECT_EQ(desktop_format_from_dxgi(87), DesktopFormat::Bgra8);
  EXPECT_EQ(desktop_format_from_dxgi(10), DesktopFormat::Rgba16f);
  EXPECT_FALSE(desktop_format_from_dxgi(28).has_value());  // R8G8B8A8_UNORM is never offered
  EXPECT_EQ(desktop_format_bytes(DesktopFormat::Bgra8), 4u);
  EXPECT_EQ(desktop_format_bytes(DesktopFormat::Rgba16f), 8u);
}

// Types 3 and 0 are not shapes the seam accepts and give no shape; for the rest, width and pitch
// pass through unchanged and only the monochrome height is halved.
TEST(DuplicationRules, PointerShapesAsTheSeamSeesThem) {
  const struct {
    std::uint32_t type, height;
    std::optional<PointerShapeKind> kind;
    std::uint32_t seam_height;
  } cases[] = {{1, 64, PointerShapeKind::Monochrome, 32},  // AND and XOR masks stacked
               {2, 48, PointerShapeKind::Color, 48},
               {4, 48, PointerShapeKind::MaskedColor, 48},
               {3, 48, std::nullopt, 0},
               {0, 48, std::nullopt, 0}};
  for (const auto& c : cases) {
    const auto shape = pointer_shape_from_dxgi(c.type, 32, c.height, 128);
    ASSERT_EQ(shape.has_value(), c.kind.has_value()) << c.type;
    if (!shape) continue;
    EXPECT_EQ(shape->kind, *c.kind);
    EXPECT_EQ(shape->width, 32u);
    EXPECT_EQ(shape->height, c.seam_height);
    EXPECT_EQ(shape->pitch, 128u);
  }
}

// The buffer size only grows: a 4096-byte need keeps the 262144-byte start, a 1 MiB need returns
// exactly 1 MiB. A zero refresh denominator becomes 1, so no division by zero follows.
TEST(DuplicationRules, ShapeBufferOnlyGrowsAndDenominatorNeverZero) {
  EXPECT_EQ(POINTER_SHAPE_BUFFER_START, 262'144u);
  EXPECT_EQ(grown_shape_buffer(POINTER_SHAPE_BUFFER_START, 4096), POINTER_SHAPE_BUFFER_START);
  EXPECT_EQ(grown_shape_buffer(POINTER_SHAPE_BUFFER_START, 1'048'576), 1'048'576u);
  EXPECT_EQ(refresh_denominator(0), 1u);
  EXPECT_EQ(refresh_denominator(1001), 1001u);
}

// Raw numbers are logged inside their DXGI type name, so the log shows which enumeration an
// unexpected value came from.
TEST(DuplicationRules, NumbersShownWithTheirTypeName) {
  EXPECT_EQ(dxgi_format_text(87), "DXGI_FORMAT(87)");
  EXPECT_EQ(dxgi_rotation_text(1), "DXGI_MODE_ROTATION(1)");
}

}  // namespace
}  // namespace glw
