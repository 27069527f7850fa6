#pragma once
// The viewer's pages while no stream is watched: the connect form, the finding page and the
// failure pages. A page never acts by itself: at most one command per frame comes back.
#include <optional>

#include "ui/frame_runner.hpp"
#include "viewer/connect_form.hpp"
#include "viewer/records.hpp"

namespace glw {

// The window contents for run_ui_frame; `output` receives the frame's command, if any.
UiContents pages_frame_closure(const ViewerStatus& status, FormState& form, std::optional<ViewerCommand>& output);

// Lays out the page the status asks for (nothing while watching).
std::optional<ViewerCommand> show_page(UiFrame& frame, const ViewerStatus& status, FormState& form);

}  // namespace glw
