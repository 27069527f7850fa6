#pragma once
// The largest window an OpenGL context can draw, and keeping a window within it. X lets a
// window manager or any other program size a window up to 32767 pixels a side; Mesa's software
// renderer then fails to make a back buffer that large (the window stays black, the GUI
// painter reports GL_OUT_OF_MEMORY) or, past 32704 pixels a side, miscounts its size in 32
// bits and writes beyond it.
#include <SDL2/SDL.h>

#include <cstdint>
#include <optional>

#include "platform/linux/gl_functions.hpp"

struct _XDisplay;

namespace glw {

struct DrawableLimit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The current context's limit: per side the smallest of its viewport, texture and renderbuffer
// limits (a back buffer is a texture, and a picture letterboxed into it needs the viewport).
DrawableLimit drawable_limit(const gl::Functions& gl);

// An SDL window's X connection and window id, looked up once per window.
struct XWindow {
  _XDisplay* display = nullptr;
  unsigned long id = 0;
};
// Nothing when the window is not on X11.
std::optional<XWindow> x_window_of(SDL_Window* window);

// Sets the window back within `limit` when it has grown past it. Asks the X server, not SDL,
// which may not have read the resize yet, on the connection the context draws through: called
// before a frame's first drawing, the renderer then reads the size already set back. The cost is
// one X round trip per frame.
void keep_window_within(const XWindow& window, DrawableLimit limit);

}  // namespace glw
