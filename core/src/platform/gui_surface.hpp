#pragma once
// A program window's drawing surface for the GUI: the swap chain (Direct3D 11 flip model on
// Windows, the window's SDL OpenGL context on Linux), its back buffer and the painter that
// draws into it. One per window; used on the window's thread only.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/gui_painter.hpp"

namespace glw {

// The window the surface draws into: an SDL_Window* on Linux, an HWND on Windows.
struct NativeWindow {
  void* handle = nullptr;
};

class GuiSurface {
 public:
  virtual ~GuiSurface() = default;
  // Follows the window's client size: a zero side (minimised) or the current size changes
  // nothing.
  virtual std::expected<void, DeviceError> resize(std::uint32_t width, std::uint32_t height) = 0;
  // Makes the surface current, binds its back buffer and clears it (straight sRGB 0..1).
  virtual std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) = 0;
  virtual GuiPainter& painter() = 0;
  // Shows the back buffer (one vertical blank, no flags).
  virtual std::expected<void, DeviceError> present() = 0;
  // The back buffer as RGBA, top row first, alpha forced to 255 (for snapshots and tests).
  virtual std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() = 0;
  // The size the buffers were last made for.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
};

std::expected<std::unique_ptr<GuiSurface>, DeviceError> create_gui_surface(NativeWindow window);

}  // namespace glw
