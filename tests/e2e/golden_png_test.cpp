// The golden comparison itself: a compressed picture reads back as written, and only pixels
// outside the masks count.
#include "e2e/golden_png.hpp"

#include "support/test_env.hpp"

namespace glw {
namespace {

test::RgbaPicture grey(int w, int h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v)};
}

TEST(GoldenPng, CompressedPictureReadsBackAsWritten) {
  test::TempDir dir;
  auto picture = grey(7, 5, 17);
  picture.rgba[(2 * 7 + 3) * 4] = 250;
  ASSERT_TRUE(test::write_png_rgba(picture, dir / "p.png"));
  const auto back = test::read_png_rgba(dir / "p.png");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 5);
  EXPECT_EQ(back->rgba, picture.rgba);
}

TEST(GoldenPng, UnreadableFilesAreNamed) {
  test::TempDir dir;
  std::string why;
  EXPECT_FALSE(test::read_png_rgba(dir / "missing.png", &why).has_value());
  EXPECT_FALSE(why.empty());
  const auto result = test::matches_golden(dir / "missing.png", "nothing");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("cannot read snapshot"), std::string::npos);
}

}  // namespace
}  // namespace glw
