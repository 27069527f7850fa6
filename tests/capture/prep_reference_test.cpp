#include "host/prep_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/prep_images.hpp"

namespace glw {
namespace {

using test::Bgra;
using test::BgraImage;
using test::Nv12Buffer;
using test::settings_for;

void expect_near(int actual, int expected, int tolerance, const char* what) {
  EXPECT_LE(std::abs(actual - expected), tolerance) << what << ": " << actual << " vs " << expected;
}

TEST(PrepReference, SolidColoursGiveLimitedRangeBt709) {
  struct Case {
    const char* name;
    Bgra colour;
    int y, u, v;
    int tolerance;
  };
  const Case cases[] = {
      {"white", {255, 255, 255}, 235, 128, 128, 0},
      {"black", {0, 0, 0}, 16, 128, 128, 0},
      {"red", {0, 0, 255}, 63, 102, 240, 1},
      {"green", {0, 255, 0}, 173, 42, 26, 1},
      {"blue", {255, 0, 0}, 32, 240, 118, 1},
      {"mid grey", {128, 128, 128}, 126, 128, 128, 0},
  };
  for (const Case& c : cases) {
    const BgraImage image(4, 2, c.colour);
    Nv12Buffer out(4, 2);
    ASSERT_TRUE(prep_reference(image.view(), settings_for(4, 2), nullptr, {}, out.target())) << c.name;
    for (std::uint32_t x = 0; x < 4; ++x) expect_near(out.y(x, 1), c.y, c.tolerance, c.name);
    for (std::uint32_t ux = 0; ux < 2; ++ux) {
      expect_near(out.u(ux, 0), c.u, c.tolerance, c.name);
      expect_near(out.v(ux, 0), c.v, c.tolerance, c.name);
    }
  }
}

// Grey levels that name their source texel, so a luma value tells where it came from.
std::uint8_t grey_of(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(20 + 25 * (y * 4 + x)); }
std::uint8_t luma_of_grey(std::uint8_t g) { return static_cast<std::uint8_t>(std::floor(219.0 / 255.0 * g + 16.0 + 0.5)); }

TEST(PrepReference, RotationsReadTheTurnedSource) {
  // Output 4 x 2; the source is 4 x 2 for rotations 0 and 2 and 2 x 4 for 1 and 3.
  struct Case {
    std::uint8_t rotation;
    std::uint32_t sx0, sy0;  // source texel of output (0, 0)
    std::uint32_t sx3, sy3;  // source texel of output (3, 0)
  };
  const Case cases[] = {{0, 0, 0, 3, 0}, {1, 0, 3, 0, 0}, {2, 3, 1, 0, 1}, {3, 1, 0, 1, 3}};
  for (const Case& c : cases) {
    const bool turned = (c.rotation & 1) != 0;
    BgraImage image(turned ? 2 : 4, turned ? 4 : 2);
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t g = grey_of(x, y);
        image.set(x, y, {g, g, g});
      }
    Nv12Buffer out(4, 2);
    ASSERT_TRUE(prep_reference(image.view(), settings_for(4, 2, c.rotation), nullptr, {}, out.target()));
    EXPECT_EQ(out.y(0, 0), luma_of_grey(grey_of(c.sx0, c.sy0))) << int{c.rotation};
    EXPECT_EQ(out.y(3, 0), luma_of_grey(grey_of(c.sx3, c.sy3))) << int{c.rotation};
  }
}

TEST(PrepReference, MismatchedShapesAreRefused) {
  const BgraImage image(4, 2);
  Nv12Buffer out(4, 2);
  EXPECT_FALSE(prep_reference(image.view(), settings_for(4, 2, 1), nullptr, {}, out.target()));  // not turned
  EXPECT_FALSE(prep_reference(image.view(), settings_for(4, 4), nullptr, {}, out.target()));
  Nv12Buffer small(2, 2);
  EXPECT_FALSE(prep_reference(image.view(), settings_for(4, 2), nullptr, {}, small.target()));
  EXPECT_FALSE(prep_reference(image.view(), settings_for(4, 2, 4), nullptr, {}, out.target()));
}

TEST(PrepReference, OddSizesRepeatTheEdge) {
  // 3 x 3 desktop: black with a white last column and last row; encoded as 4 x 4.
  BgraImage image(3, 3, {0, 0, 0});
  for (std::uint32_t i = 0; i < 3; ++i) {
    image.set(2, i, {255, 255, 255});
    image.set(i, 2, {255, 255, 255});
  }
  Nv12Buffer out(3, 3);
  ASSERT_EQ(out.width, 4u);
  ASSERT_TRUE(prep_reference(image.view(), settings_for(3, 3), nullptr, {}, out.target()));
  EXPECT_EQ(out.y(3, 0), 235);  // repeats column 2
  EXPECT_EQ(out.y(0, 3), 235);  // repeats row 2
  EXPECT_EQ(out.y(0, 0), 16);
  // The last chroma sample averages only white (columns 2, 2 and rows 2, 2 repeated): neutral.
  EXPECT_EQ(out.u(1, 1), 128);
  EXPECT_EQ(out.v(1, 1), 128);
}

TEST(PrepReference, HalfFloatsDecode) {
  struct Case {
    std::uint16_t bits;
    float value;
  };
  const Case cases[] = {{0x3C00, 1.0f},   {0xC000, -2.0f},      {0x7BFF, 65504.0f},
                        {0x0001, 0x1p-24f}, {0x0200, 0x1p-15f}, {0x3555, 0.333251953125f}};
  for (const Case& c : cases) EXPECT_EQ(half_to_float(c.bits), c.value) << c.bits;
  EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
}

TEST(PrepReference, HdrIsToneMappedToSdr) {
  const auto srgb = [](float t) { return t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f; };
  // Up to the knee the scaled value passes; at the white level it lands at 0.926 before sRGB.
  EXPECT_NEAR(hdr_to_sdr(0.5f, 1.0f), srgb(0.5f), 1e-6f);
  EXPECT_NEAR(hdr_to_sdr(1.0f, 1.0f), srgb(0.8f + 0.2f * (1.0f - std::exp(-1.0f))), 1e-6f);
  EXPECT_NEAR(hdr_to_sdr(2.0f, 2.0f), hdr_to_sdr(1.0f, 1.0f), 1e-6f);  // white at 160 nits
  EXPECT_EQ(hdr_to_sdr(-1.0f, 1.0f), 0.0f);
  EXPECT_LT(hdr_to_sdr(100.0f, 1.0f), 1.0f);

  // A half-float desktop at 0.5 linear grey goes through the same path.
  std::vector<std::uint16_t> pixels(4 * 2 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 0x3C00 : 0x3800;  // 0.5, alpha 1
  DesktopImage image{reinterpret_cast<const std::uint8_t*>(pixels.data()), 4 * 8, 4, 2, DesktopFormat::Rgba16f};
  Nv12Buffer out(4, 2);
  ASSERT_TRUE(prep_reference(image, settings_for(4, 2), nullptr, {}, out.target()));
  const int expected = static_cast<int>(std::floor(219.0f * srgb(0.5f) + 16.0f + 0.5f));
  expect_near(out.y(0, 0), expected, 0, "hdr grey");
  EXPECT_EQ(out.u(0, 0), 128);
}

// The pointer over a white and a black half: the desktop is 8 x 2, left half white.
struct CursorScene {
  BgraImage image{8, 2, {0, 0, 0}};
  CursorPlanes planes;
  CursorScene() {
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) image.set(x, y, {255, 255, 255});
  }
  Nv12Buffer run(const PointerState& pointer) {
    Nv12Buffer out(8, 2);
    EXPECT_TRUE(prep_reference(image.view(), settings_for(8, 2), &planes, pointer, out.target()));
    return out;
  }
};

TEST(PrepReference, MonochromeInvertingPixelsFlipWhiteAndBlack) {
  CursorScene scene;
  // 8 x 1 shape, every pixel AND 1 XOR 1; placed over pixels 2..7 of row 0.
  const std::vector<std::uint8_t> bytes = {0xFF, 0xFF};
  convert_pointer_shape(scene.planes, {8, 1, 1, PointerShapeKind::Monochrome}, bytes);
  const Nv12Buffer out = scene.run({2, 0, true});
  EXPECT_EQ(out.y(0, 0), 235);  // outside the shape
  EXPECT_EQ(out.y(2, 0), 16);   // white turned black
  EXPECT_EQ(out.y(5, 0), 235);  // black turned white
  EXPECT_EQ(out.y(2, 1), 235);  // row 1 is below the shape

  // Hidden, the same planes leave the desktop alone.
  const Nv12Buffer hidden = scene.run({2, 0, false});
  EXPECT_EQ(hidden.y(2, 0), 235);
  EXPECT_EQ(hidden.y(5, 0), 16);
}

TEST(PrepReference, ColourCursorBlendsAndMaskedCursorXors) {
  CursorScene scene;
  // A 2 x 1 colour shape of half-transparent black over white pixels 2, 3 (row 1).
  const std::vector<std::uint8_t> half_black = {0, 0, 0, 128, 0, 0, 0, 128};
  convert_pointer_shape(scene.planes, {2, 1, 8, PointerShapeKind::Color}, half_black);
  Nv12Buffer out = scene.run({2, 1, true});
  // White x (1 - 128/255) = 0.498: luma 16 + 219 x 0.498 = 125.1.
  expect_near(out.y(2, 1), 125, 1, "half black over white");
  EXPECT_EQ(out.y(2, 0), 235);

  // A masked-colour shape inverting with (0x0F, 0xF0, 0xFF): white becomes (0xF0, 0x0F, 0x00).
  const std::vector<std::uint8_t> masked = {0xFF, 0xF0, 0x0F, 0xFF};
  convert_pointer_shape(scene.planes, {1, 1, 4, PointerShapeKind::MaskedColor}, masked);
  out = scene.run({0, 0, true});
  const float expected = 16.0f + 219.0f / 255.0f * (0.2126f * 0xF0 + 0.7152f * 0x0F + 0.0722f * 0x00);
  expect_near(out.y(0, 0), static_cast<int>(std::lround(expected)), 0, "masked xor");
}

TEST(PrepReference, CursorPartlyOffTheTopLeftIsClipped) {
  CursorScene scene;
  // 4 x 4 opaque red shape at (-2, -1): its lower right part covers pixels 0..1 of both rows.
  std::vector<std::uint8_t> red(4 * 4 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) {
    red[i + 2] = 255;
    red[i + 3] = 255;
  }
  convert_pointer_shape(scene.planes, {4, 4, 16, PointerShapeKind::Color}, red);
  const Nv12Buffer out = scene.run({-2, -1, true});
  expect_near(out.y(0, 0), 63, 1, "covered");
  expect_near(out.y(1, 1), 63, 1, "covered");
  EXPECT_EQ(out.y(2, 0), 235);
}

}  // namespace
}  // namespace glw
