#pragma once
// The program's look on top of ImGui's own dark and light styles: a near-black or white base,
// neutral grey widgets with rounded corners and a pink accent. ImGui draws no shadows and has
// one outline colour for all states, so the per-state looks of combo boxes, text edits and
// buttons and the shadows of popups and floating windows are drawn by the helpers of
// widgets.hpp from the tables below.
#include <cstdint>

#include <imgui.h>

namespace glw {

// Straight (not premultiplied) 8-bit sRGB with alpha, as ImGui's vertex colours are.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  constexpr bool operator==(const Rgba&) const = default;
  ImU32 packed() const { return IM_COL32(r, g, b, a); }
  ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
};

// For test messages: rgba(r, g, b, a).
template <class Stream>
Stream& operator<<(Stream& out, const Rgba& c) {
  out << "rgba(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ", " << int{c.a} << ")";
  return out;
}

constexpr Rgba grey(std::uint8_t n) { return {n, n, n, 255}; }

inline constexpr Rgba ACCENT_DARK{238, 184, 196, 255};
inline constexpr Rgba ACCENT_LIGHT{166, 63, 86, 255};
// The dark accent at a quarter, for selected text in both themes.
inline constexpr Rgba SELECTION_FILL{238, 184, 196, 64};

enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace };
inline constexpr int TEXT_STYLE_COUNT = 5;

struct TextStyleMetrics {
  float size_points;
  bool monospace;
};
TextStyleMetrics text_style_metrics(TextStyle style);

// Spacing in points.
inline constexpr float ITEM_SPACING = 8;
inline constexpr float BUTTON_PADDING_X = 16;
inline constexpr float BUTTON_PADDING_Y = 6;
inline constexpr float INTERACTIVE_HEIGHT = 32;
inline constexpr float WINDOW_MARGIN = 16;
inline constexpr float MENU_MARGIN = 8;
inline constexpr float TEXT_EDIT_WIDTH = 208;
inline constexpr float WINDOW_ROUNDING = 10;
inline constexpr float MENU_ROUNDING = 8;
inline constexpr float WIDGET_ROUNDING = 8;

enum class WidgetState : std::uint8_t { NonInteractive, Inactive, Hovered, Active };

struct Stroke {
  float width = 0;
  Rgba color;
};

struct WidgetLook {
  Rgba fill;
  Rgba weak_fill;
  Stroke background;  // the outline
  Stroke foreground;  // text and icons
};

// A soft shadow under a window or popup: its offset, blur radius and colour (no spread).
struct Shadow {
  float dx = 0, dy = 0;
  float blur = 0;
  Rgba color;
};

struct ThemeColors {
  Rgba window_fill;
  Rgba panel_fill;
  Rgba text_edit_fill;
  Rgba faint_fill;
  Rgba accent;
  WidgetLook widgets[4];  // by WidgetState
  Shadow window_shadow;
  Shadow popup_shadow;

  const WidgetLook& widget(WidgetState state) const { return widgets[static_cast<int>(state)]; }
};

const ThemeColors& theme_colors(bool dark);

// Turns ImGui's own dark (or light) style into the program's theme, in place.
void apply_style(ImGuiStyle& style, bool dark);

}  // namespace glw
