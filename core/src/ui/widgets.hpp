#pragma once
// The program's own widgets where ImGui's look falls short of the theme.
#include <imgui.h>

#include "ui/theme.hpp"

namespace glw {

// A button 32 points high with the theme's fill and outline for its state (rest, under the
// pointer, pressed). A width of 0 fits the label with the 16-point button padding.
bool theme_button(const char* label, float width = 0);

// The theme's outline of a widget in a state, inside the rectangle (a 2-point outline grows
// inwards, so neighbours keep their distance).
void theme_outline(ImDrawList* list, ImVec2 min, ImVec2 max, WidgetState state, bool dark);

// A soft shadow of a rounded rectangle, drawn before (under) it.
void theme_shadow(ImDrawList* list, ImVec2 min, ImVec2 max, float rounding, const Shadow& shadow);

// The state a theme widget shows: pressed (or open), under the pointer, or at rest.
WidgetState widget_state(bool hovered, bool active);

// Whether the current ImGui style is the dark one.
bool style_is_dark();

// Shadows under this frame's windows (the window shadow) and popups and tooltips (the popup
// shadow), for those that draw a background and do not fill the whole display. Called after
// the contents, before the frame is rendered.
void draw_window_shadows(bool dark);

}  // namespace glw
