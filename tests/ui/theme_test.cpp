#include <gtest/gtest.h>

#include <cmath>

#include "ui/theme.hpp"

namespace glw {
namespace {

std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::lround(value * 255.0f)); }

Rgba color_of(const ImGuiStyle& style, ImGuiCol which) {
  const ImVec4 c = style.Colors[which];
  return {channel(c.x), channel(c.y), channel(c.z), channel(c.w)};
}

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
      {true, ImGuiCol_CheckMark, ACCENT_DARK},  {false, ImGuiCol_CheckMark, ACCENT_LIGHT},
      {true, ImGuiCol_TextSelectedBg, {238, 184, 196, 64}},
      {false, ImGuiCol_TextSelectedBg, {238, 184, 196, 64}},
  };
  for (const Case& c : cases) {
    ImGuiStyle style;
    apply_style(style, c.dark);
    SCOPED_TRACE(testing::Message() << "dark " << c.dark << " slot " << c.slot);
    EXPECT_EQ(color_of(style, c.slot), c.expected);
  }
}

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
    // Body text plus the frame padding makes 32-point widgets.
    EXPECT_EQ(text_style_metrics(TextStyle::Body).size_points + 2 * style.FramePadding.y, 32);
  }
}

TEST(Theme, ButtonOutlinesPerState) {
  struct Case {
    bool dark;
    WidgetState state;
    Rgba fill;
    float stroke_width;
    Rgba stroke;
  } cases[] = {
      {true, WidgetState::Inactive, grey(57), 1, grey(109)},
      {true, WidgetState::Hovered, grey(68), 1, grey(138)},
      {true, WidgetState::Active, grey(68), 2, ACCENT_DARK},
      {false, WidgetState::Inactive, grey(233), 1, grey(143)},
      {false, WidgetState::Hovered, grey(225), 1, grey(113)},
      {false, WidgetState::Active, grey(225), 2, ACCENT_LIGHT},
  };
  for (const Case& c : cases) {
    const WidgetLook& look = theme_colors(c.dark).widget(c.state);
    EXPECT_EQ(look.weak_fill, c.fill);
    EXPECT_EQ(look.background.width, c.stroke_width);
    EXPECT_EQ(look.background.color, c.stroke);
  }
}

TEST(Theme, TextStyleSizes) {
  EXPECT_EQ(text_style_metrics(TextStyle::Small).size_points, 12);
  EXPECT_EQ(text_style_metrics(TextStyle::Heading).size_points, 18);
  EXPECT_TRUE(text_style_metrics(TextStyle::Monospace).monospace);
  EXPECT_FALSE(text_style_metrics(TextStyle::Button).monospace);
}

}  // namespace
}  // namespace glw
