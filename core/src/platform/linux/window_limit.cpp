#include "platform/linux/window_limit.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>

#include "base/log_limit.hpp"
#include "platform/clock.hpp"

namespace glw {

DrawableLimit drawable_limit(const gl::Functions& gl) {
  std::array<GLint, 2> viewport{0, 0};
  GLint texture = 0;
  GLint renderbuffer = 0;
  gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
  gl.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
  const auto side = [&](GLint viewport_side) {
    return static_cast<std::uint32_t>(std::max({std::min({viewport_side, texture, renderbuffer}), 1}));
  };
  return {side(viewport[0]), side(viewport[1])};
}

std::optional<XWindow> x_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return XWindow{info.info.x11.display, info.info.x11.window};
}

void keep_window_within(const XWindow& window, DrawableLimit limit) {
  Display* display = window.display;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(display, window.id, &root, &x, &y, &width, &height, &border, &depth) == 0) return;
  if (width <= limit.width && height <= limit.height) return;
  const unsigned kept_width = std::min<unsigned>(width, limit.width);
  const unsigned kept_height = std::min<unsigned>(height, limit.height);
  // Requests on one connection are served in order: without a window manager the renderer's
  // next size query sees this size. A window manager applies it later, but one that honours
  // the window's maximum size (set with the context) never sizes it this far.
  XResizeWindow(display, window.id, kept_width, kept_height);
  XFlush(display);
  GLW_LOG_LIMITED(LogLevel::Warn, 1, now_us(), "window {}x{} is larger than the graphics can draw; set back to {}x{}",
                  width, height, kept_width, kept_height);
}

}  // namespace glw
