// The Linux stand-ins: GLW_THEME for the apps' theme, no DWM, SDL's global pointer, and every
// monitor can be captured.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/sdl_video.hpp"
#include "platform/tray_desktop.hpp"

namespace glw {

bool apps_use_dark_theme() {
  const char* theme = std::getenv("GLW_THEME");
  return theme != nullptr && std::strcmp(theme, "dark") == 0;
}

void set_window_border_colour(NativeWindow, std::uint32_t) {}
void set_window_dark_frame(NativeWindow, bool) {}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() {
  if (!sdl_video_ready()) return std::nullopt;
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  return std::pair<std::int32_t, std::int32_t>{x, y};
}

bool output_can_be_shared(const OutputInfo&) { return true; }

}  // namespace glw
