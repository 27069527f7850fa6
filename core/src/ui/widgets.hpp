#pragma once
// The program's own widgets where ImGui's look falls short of the theme.
#include <imgui.h>

namespace glw {

// A button 32 points high with the theme's fill and outline for its state (rest, under the
// pointer, pressed). A width of 0 fits the label with the 16-point button padding.
bool theme_button(const char* label, float width = 0);

}  // namespace glw
