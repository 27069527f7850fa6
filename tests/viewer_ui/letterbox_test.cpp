/*
 * Checks three things: fitting a picture into a back buffer with centred bars, rounding that box
 * to whole pixels, and the shader constants that limit sampling to the picture's part of larger
 * planes.
 */
#include "base/letterbox.hpp"

#include <gtest/gtest.h>

namespace glw {
namespace {

struct BoxCase {
  std::uint32_t back_w, back_h, pic_w, pic_h;
  float x, y, w, h;
};

TEST(Letterbox, ScalesToTouchTwoEdgesAndCentres) {
  // First row: the scale is min(1000/1920, 1000/1080), giving 1000 by 562.5, centred at y = (1000
  // - 562.5) / 2 = 218.75.
  const BoxCase cases[] = {
      {1000, 1000, 1920, 1080, 0, 218.75f, 1000, 562.5f},  // bars above and below
      {2560, 1440, 1280, 720, 0, 0, 2560, 1440},           // same aspect: fills
      {1000, 500, 500, 500, 250, 0, 500, 500},             // bars left and right
      {640, 480, 0, 0, 80, 0, 480, 480},                   // no size yet counts as 1x1
      {100, 100, 70000, 70000, 0, 0, 100, 100},            // capped sizes keep the ratio
  };
  for (const auto& c : cases) {
    const Letterbox b = letterbox(c.back_w, c.back_h, c.pic_w, c.pic_h);
    SCOPED_TRACE(testing::Message() << c.back_w << "x" << c.back_h << " <- " << c.pic_w << "x" << c.pic_h);
    EXPECT_FLOAT_EQ(b.x, c.x);
    EXPECT_FLOAT_EQ(b.y, c.y);
    EXPECT_FLOAT_EQ(b.width, c.w);
    EXPECT_FLOAT_EQ(b.height, c.h);
  }
}

TEST(Letterbox, WholePixelsRoundEdges) {
  const PixelRect r = whole_pixels(letterbox(1000, 1000, 1920, 1080));
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 219);
  EXPECT_EQ(r.width, 1000);
  EXPECT_EQ(r.height, 562);  // 218.75..781.25 -> 219..781
}

TEST(PictureConstants, SmallerPictureSamplesOnlyItsPart) {
  // Each limit sits half a texel inside the picture's last texel; chroma planes are half size, so
  // chroma uses (640 - 0.5) / 960.
  const PictureConstants c = picture_constants(1280, 720, 1920, 1088);
  EXPECT_FLOAT_EQ(c.scale.x, 1280.0f / 1920);
  EXPECT_FLOAT_EQ(c.scale.y, 720.0f / 1088);
  EXPECT_FLOAT_EQ(c.luma_max.x, 1279.5f / 1920);
  EXPECT_FLOAT_EQ(c.luma_max.y, 719.5f / 1088);
  EXPECT_FLOAT_EQ(c.chroma_max.x, 639.5f / 960);
  EXPECT_FLOAT_EQ(c.chroma_max.y, 359.5f / 544);
  EXPECT_EQ(c.unused, (Float2{0, 0}));
}

TEST(PictureConstants, PictureIsLimitedToPlanesAndPlanesToTwo) {
  // The 4000-wide picture is limited to the 1920-wide plane, so its scale is 1.
  const PictureConstants big = picture_constants(4000, 100, 1920, 1080);
  EXPECT_FLOAT_EQ(big.scale.x, 1.0f);
  const PictureConstants none = picture_constants(0, 0, 0, 0);
  EXPECT_FLOAT_EQ(none.scale.x, 0.0f);
  EXPECT_FLOAT_EQ(none.luma_max.x, -0.25f);  // (0 - 0.5) / 2
}

}  // namespace
}  // namespace glw
