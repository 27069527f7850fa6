#pragma once
// Presenting a program window's frame, with its snapshot first when GLW_SNAPSHOT_DIR is set:
// <folder>/<window>.png from the back buffer (client size, opaque). Unset, it costs nothing.
#include <expected>
#include <string_view>

#include "platform/gui_surface.hpp"

namespace glw {

std::expected<void, DeviceError> present_window(GuiSurface& surface, std::string_view window_name);

}  // namespace glw
