#pragma once
// The overlay's icons, drawn into an icon box (x to the right, y downwards).
#include <array>

#include <imgui.h>

namespace glw {

// Point i of the arc around the centre from -45 to +45 degrees in 10 segments.
std::array<ImVec2, 11> arc_points(ImVec2 centre, ImVec2 radius);

void leave_icon(ImVec2 min, ImVec2 max, ImU32 colour);
void stats_icon(ImVec2 min, ImVec2 max, ImU32 colour);
void fullscreen_icon(ImVec2 min, ImVec2 max, ImU32 colour, bool full_screen);
// `waves` -1 draws the mute cross, else 1 or 2 sound waves.
void speaker_icon(ImVec2 min, ImVec2 max, ImU32 colour, int waves);

}  // namespace glw
