#pragma once
// Feeds GUI input events to ImGui 1.86, which keeps only the state at the start of each frame:
// a press and a release of one button between two frames would be lost, and so would the
// modifiers of a press when they change before the frame, so a batch is applied only up to
// the second change of one button or key, or up to a change of the modifiers after a press,
// and the rest waits for the next frame.
#include <span>
#include <string>

#include <imgui.h>

#include "ui/gui_input.hpp"

namespace glw {

// Points ImGui's key map at the GuiKey values (KeysDown is indexed by GuiKey).
void install_key_map(ImGuiIO& io);

// Applies events in order and returns how many were applied (all, or those before the
// second state change of one button or key, or before a change of the modifiers that follows
// a press of a key or button). A paste event's text is stored in `paste` for
// ImGui's clipboard read in this frame; a paste after a change of V waits with it.
std::size_t apply_events(ImGuiIO& io, std::span<const GuiEvent> events, std::string& paste);

}  // namespace glw
