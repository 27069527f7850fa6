#pragma once
// What the tray panel and the settings window ask of the desktop besides their windows: the
// apps' light or dark theme (Windows: AppsUseLightTheme; Linux: GLW_THEME=dark|light, light
// when unset), DWM's frame colours (nothing on Linux), the pointer's position and whether a
// monitor can be shared (Windows: driven by the NVIDIA GPU; Linux: every one).
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/gui_surface.hpp"
#include "platform/outputs.hpp"

namespace glw {

bool apps_use_dark_theme();
// DWMWA_BORDER_COLOR as 0x00BBGGRR of the given 0xRRGGBB; failures ignored.
void set_window_border_colour(NativeWindow window, std::uint32_t rgb);
// DWMWA_USE_IMMERSIVE_DARK_MODE; failures ignored.
void set_window_dark_frame(NativeWindow window, bool dark);
// The pointer in screen pixels; nothing when it cannot be read.
std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position();
bool output_can_be_shared(const OutputInfo& output);

}  // namespace glw
