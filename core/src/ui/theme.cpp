/*
 * Defines the program's dark and light colour tables and text sizes, and builds an ImGuiStyle from
 * them. apply_style resets the style to ImGui's defaults, applies ImGui's dark or light colours,
 * and then overrides spacing, rounding, borders and the colours the theme defines. theme_colors
 * returns the table that the custom widget helpers read for the looks ImGui cannot express itself.
 */
#include "ui/theme.hpp"

namespace glw {
namespace {

constexpr Rgba WHITE = grey(255);

// The widget rows follow WidgetState order: non-interactive, inactive, hovered, active. Each row
// holds the fill, the weak fill, the outline stroke and the text stroke. Only the active row has a
// 2-point outline, drawn in the accent colour.
const ThemeColors DARK{
    .window_fill = grey(34),
    .panel_fill = grey(17),
    .text_edit_fill = grey(17),
    .faint_fill = grey(27),
    .accent = ACCENT_DARK,
    .widgets =
        {
            {grey(17), grey(17), {1, grey(57)}, {1, grey(219)}},
            {grey(57), grey(57), {1, grey(109)}, {1, grey(219)}},
            {grey(17), grey(68), {1, grey(138)}, {1, grey(242)}},
            {grey(17), grey(68), {2, ACCENT_DARK}, {1, grey(242)}},
        },
    .window_shadow = {0, 6, 16, {0, 0, 0, 122}},
    .popup_shadow = {0, 2, 8, {0, 0, 0, 92}},
};

const ThemeColors LIGHT{
    .window_fill = WHITE,
    .panel_fill = WHITE,
    .text_edit_fill = WHITE,
    .faint_fill = grey(248),
    .accent = ACCENT_LIGHT,
    .widgets =
        {
            {WHITE, WHITE, {1, grey(218)}, {1, grey(41)}},
            {grey(218), grey(233), {1, grey(143)}, {1, grey(41)}},
            {WHITE, grey(225), {1, grey(113)}, {1, grey(19)}},
            {WHITE, grey(225), {2, ACCENT_LIGHT}, {1, grey(19)}},
        },
    .window_shadow = {0, 6, 16, {0, 0, 0, 41}},
    .popup_shadow = {0, 2, 8, {0, 0, 0, 31}},
};

}  // namespace

TextStyleMetrics text_style_metrics(TextStyle style) {
  switch (style) {
    case TextStyle::Small: return {12, false};
    case TextStyle::Body: return {14, false};
    case TextStyle::Button: return {14, false};
    case TextStyle::Heading: return {18, false};
    case TextStyle::Monospace: return {14, true};
  }
  // Reached only by a value outside the enum, for example one cast from a raw byte; it falls back
  // to Body's metrics.
  return {14, false};
}

const ThemeColors& theme_colors(bool dark) { return dark ? DARK : LIGHT; }

void apply_style(ImGuiStyle& style, bool dark) {
  // Resetting first means sizes set by an earlier call do not carry over, because ImGui's colour
  // presets only replace colours.
  style = ImGuiStyle();
  if (dark) {
    ImGui::StyleColorsDark(&style);
  } else {
    ImGui::StyleColorsLight(&style);
  }
  const ThemeColors& c = theme_colors(dark);
  const WidgetLook& inactive = c.widget(WidgetState::Inactive);
  const WidgetLook& hovered = c.widget(WidgetState::Hovered);
  const WidgetLook& active = c.widget(WidgetState::Active);
  const WidgetLook& still = c.widget(WidgetState::NonInteractive);

  style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
  // ImGui has no minimum widget height: the vertical frame padding makes Body-sized widgets
  // 32 points high.
  style.FramePadding = ImVec2(BUTTON_PADDING_X, (INTERACTIVE_HEIGHT - text_style_metrics(TextStyle::Body).size_points) / 2);
  style.WindowPadding = ImVec2(WINDOW_MARGIN, WINDOW_MARGIN);
  style.WindowRounding = WINDOW_ROUNDING;
  style.ChildRounding = WINDOW_ROUNDING;
  style.PopupRounding = MENU_ROUNDING;
  style.FrameRounding = WIDGET_ROUNDING;
  style.GrabRounding = WIDGET_ROUNDING;
  style.ScrollbarRounding = WIDGET_ROUNDING;
  style.TabRounding = WIDGET_ROUNDING;
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.PopupBorderSize = 0;
  // The frame outline is kept here for ImGui's own frames; the theme's text edit and combo box
  // switch it off or draw their own.
  style.FrameBorderSize = 1;
  style.AntiAliasedLines = true;
  style.AntiAliasedFill = true;

  ImVec4* col = style.Colors;
  // Also the colour of selected text, which ImGui draws like the rest (the same grey).
  col[ImGuiCol_Text] = inactive.foreground.color.vec4();
  col[ImGuiCol_WindowBg] = c.window_fill.vec4();
  col[ImGuiCol_ChildBg] = c.panel_fill.vec4();
  col[ImGuiCol_PopupBg] = c.window_fill.vec4();
  // The general border uses the outline of an inactive widget, and separators use the outline of a
  // non-interactive one.
  col[ImGuiCol_Border] = inactive.background.color.vec4();
  col[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_FrameBg] = c.text_edit_fill.vec4();
  col[ImGuiCol_FrameBgHovered] = hovered.fill.vec4();
  col[ImGuiCol_FrameBgActive] = active.fill.vec4();
  // Buttons and headers share the weak fill of each state, so selectable rows react like buttons.
  col[ImGuiCol_Button] = inactive.weak_fill.vec4();
  col[ImGuiCol_ButtonHovered] = hovered.weak_fill.vec4();
  col[ImGuiCol_ButtonActive] = active.weak_fill.vec4();
  col[ImGuiCol_Header] = inactive.weak_fill.vec4();
  col[ImGuiCol_HeaderHovered] = hovered.weak_fill.vec4();
  col[ImGuiCol_HeaderActive] = active.weak_fill.vec4();
  col[ImGuiCol_CheckMark] = c.accent.vec4();
  col[ImGuiCol_SliderGrab] = c.accent.vec4();
  col[ImGuiCol_SliderGrabActive] = c.accent.vec4();
  col[ImGuiCol_Separator] = still.background.color.vec4();
  col[ImGuiCol_SeparatorHovered] = hovered.background.color.vec4();
  col[ImGuiCol_SeparatorActive] = c.accent.vec4();
  col[ImGuiCol_ScrollbarBg] = c.faint_fill.vec4();
  col[ImGuiCol_TableRowBgAlt] = c.faint_fill.vec4();
  col[ImGuiCol_TextSelectedBg] = SELECTION_FILL.vec4();
  col[ImGuiCol_NavHighlight] = c.accent.vec4();
  // Title and menu bars take the window fill, so focused and unfocused windows look the same.
  col[ImGuiCol_TitleBg] = c.window_fill.vec4();
  col[ImGuiCol_TitleBgActive] = c.window_fill.vec4();
  col[ImGuiCol_MenuBarBg] = c.window_fill.vec4();
}

}  // namespace glw
