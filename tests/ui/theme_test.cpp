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

TEST(Theme, ValuesTheWidgetsDrawWith) {
  struct Case {
    bool dark;
    Rgba selection_text;
    Rgba warning;
    Rgba error;
    Shadow window_shadow;
    Shadow popup_shadow;
  } cases[] = {
      {true, grey(219), {224, 100, 0, 255}, {252, 67, 46, 255}, {0, 6, 16, {0, 0, 0, 122}}, {0, 2, 8, {0, 0, 0, 92}}},
      {false, grey(41), {212, 91, 0, 255}, {240, 56, 35, 255}, {0, 6, 16, {0, 0, 0, 41}}, {0, 2, 8, {0, 0, 0, 31}}},
  };
  const auto same = [](const Shadow& a, const Shadow& b) {
    return a.dx == b.dx && a.dy == b.dy && a.blur == b.blur && a.color == b.color;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dark ? "dark" : "light");
    const ThemeColors& t = theme_colors(c.dark);
    EXPECT_EQ(t.selection_text, c.selection_text);
    EXPECT_EQ(t.warning, c.warning);
    EXPECT_EQ(t.error, c.error);
    EXPECT_TRUE(same(t.window_shadow, c.window_shadow));
    EXPECT_TRUE(same(t.popup_shadow, c.popup_shadow));
    // Combo boxes take the inactive widget fill and outline, not the text-edit fill.
    EXPECT_EQ(t.widget(WidgetState::Inactive).fill, c.dark ? grey(57) : grey(218));
    EXPECT_EQ(t.widget(WidgetState::Inactive).background.color, c.dark ? grey(109) : grey(143));
    EXPECT_NE(t.widget(WidgetState::Inactive).fill, t.text_edit_fill);
  }
  // The dark accent at a quarter, in both themes.
  EXPECT_EQ(SELECTION_FILL, (Rgba{238, 184, 196, 64}));
  EXPECT_EQ(MENU_MARGIN, 8);
  EXPECT_EQ(TEXT_EDIT_WIDTH, 208);
}

TEST(Theme, TextStyleSizes) {
  EXPECT_EQ(text_style_metrics(TextStyle::Small).size_points, 12);
  EXPECT_EQ(text_style_metrics(TextStyle::Heading).size_points, 18);
  EXPECT_TRUE(text_style_metrics(TextStyle::Monospace).monospace);
  EXPECT_FALSE(text_style_metrics(TextStyle::Button).monospace);
}

}  // namespace
}  // namespace glw
