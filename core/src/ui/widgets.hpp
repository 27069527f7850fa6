#pragma once
// The program's own widgets where ImGui's look falls short of the theme.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "ui/theme.hpp"

namespace glw {

// A single-line text edit: the text-edit fill, the outline of its state (at rest, under the
// pointer, being edited) and selected text in the theme's selection colours. A width of 0 takes
// the theme's text-edit width; a negative one reaches that far from the column's right edge.
bool theme_text_edit(const char* id, const char* hint, char* buffer, std::size_t size, float width = 0,
                     ImGuiInputTextFlags flags = 0, ImGuiInputTextCallback callback = nullptr, void* user = nullptr);

// A combo box `width` points wide and 32 high, filled like a button with the weak fill of its
// state (at rest, under the pointer, pressed or open) and outlined for it, showing `preview`.
// True while its list is open: add the items, then call ImGui::EndCombo. The list has the
// menu margin on every side.
bool begin_theme_combo(const char* id, std::string_view preview, float width);

// A tooltip in the theme's popup look, with the menu margin.
void theme_tooltip(std::string_view text);

// The theme's outline of a widget in a state, inside the rectangle (a 2-point outline grows
// inwards, so neighbours keep their distance).
void theme_outline(ImDrawList* list, ImVec2 min, ImVec2 max, WidgetState state, bool dark);

// The alpha of each of `rings` stacked rings of a shadow whose cover is `alpha` under the shape.
std::uint8_t shadow_ring_alpha(std::uint8_t alpha, int rings);

// A soft shadow of a rounded rectangle, drawn before (under) it.
void theme_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);

// The state a theme widget shows: pressed (or open), under the pointer, or at rest.
WidgetState widget_state(bool hovered, bool active);

// Whether the current ImGui style is the dark one.
bool style_is_dark();

// Marks the current window as a panel of its screen (its fill, corners and outline only), not
// a floating window: it casts no shadow in this frame. Call between its Begin and End.
void cast_no_shadow();

// Shadows under this frame's floating windows (the window shadow) and popups and tooltips (the
// popup shadow), for those that draw a background, do not fill the whole display and are not
// marked as panels, each right under its window. Called after the contents, before the frame
// is rendered.
void draw_window_shadows(bool dark);

}  // namespace glw
