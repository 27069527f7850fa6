#pragma once
// The overlay over the video: the statistics panel (top left), the notice line (top centre)
// and the control bar (bottom right). Everything comes from the model; at most one action
// goes back per frame.
#include "ui/frame_runner.hpp"
#include "viewer/overlay_model.hpp"

namespace glw {

// The window contents for run_ui_frame while watching; `output` receives what the overlay did.
UiContents overlay_frame_closure(const OverlayModel& model, OverlayOutput& output);

OverlayOutput show_overlay(UiFrame& frame, const OverlayModel& model);

}  // namespace glw
