/*
 * Checks apply_style for the dark and light themes: chosen colours, read back as 0..255 channels,
 * and the roundings, borders and spacing that both themes share.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/theme.hpp"

namespace glw {
namespace {

// Rounds to the nearest of 256 steps: 0.5 x 255 = 127.5 gives 128.
std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::lround(value * 255.0f)); }

Rgba color_of(const ImGuiStyle& style, ImGuiCol which) {
  const ImVec4 c = style.Colors[which];
  return {channel(c.x), channel(c.y), channel(c.z), channel(c.w)};
}

// Light and dark differ in every checked slot except TextSelectedBg, which keeps the same tint and
// an alpha of 64 in both.
TEST(Theme, KeyColoursPerTheme) {
  struct Case {
    bool dark;
    ImGuiCol slot;
    Rgba expected;
  } cases[] = {
      {true, ImGuiCol_WindowBg, grey(34)},      {false, ImGuiCol_WindowBg, grey(255)},
      {true, ImGuiCol_Button, grey(57)},        {false, ImGuiCol_Button, grey(233)},
      {true, ImGuiCol_ButtonHovered, grey(68)}, {false, ImGuiCol_ButtonHovered, grey(225)},
      {true, ImGuiCol_Text, grey(219)},         {false, ImGuiCol_Text, grey(41)},
      {true, ImGuiCol_FrameBg, grey(17)},       {false, ImGuiCol_FrameBg, grey(255)},
      {true, ImGuiCol_CheckMark, {238, 184, 196, 255}}, {false, ImGuiCol_CheckMark, {166, 63, 86, 255}},
      {true, ImGuiCol_TextSelectedBg, {238, 184, 196, 64}},
      {false, ImGuiCol_TextSelectedBg, {238, 184, 196, 64}},
  };
  // Each case styles a fresh ImGuiStyle, so one theme's colours cannot carry into the next case.
  for (const Case& c : cases) {
    ImGuiStyle style;
    apply_style(style, c.dark);
    SCOPED_TRACE(testing::Message() << "dark " << c.dark << " slot " << c.slot);
    EXPECT_EQ(color_of(style, c.slot), c.expected);
  }
}

// Both themes must give the same shapes; the last check holds FramePadding.y to 9, since 14 + 2 x
// 9 = 32.
TEST(Theme, ShapesAndSpacing) {
  for (bool dark : {true, false}) {
    ImGuiStyle style;
    apply_style(style, dark);
    EXPECT_EQ(style.WindowRounding, 10);
    EXPECT_EQ(style.PopupRounding, 8);
    EXPECT_EQ(style.FrameRounding, 8);
    EXPECT_EQ(style.WindowBorderSize, 0);
    EXPECT_EQ(style.PopupBorderSize, 0);
    EXPECT_EQ(style.ItemSpacing.x, 8);
    EXPECT_EQ(style.ItemSpacing.y, 8);
    EXPECT_EQ(style.WindowPadding.x, 16);
    // 14-point body text plus the frame padding makes 32-point widgets.
    EXPECT_EQ(14 + 2 * style.FramePadding.y, 32);
  }
}

}  // namespace
}  // namespace glw
