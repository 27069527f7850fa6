#pragma once
// Where a program window goes: the outer rectangle per window kind from the monitor, the work
// area, the DPI and the frame the system adds around a client area.
#include <cstdint>
#include <optional>

#include "base/pixel_rect.hpp"
#include "ui/window_state.hpp"

namespace glw {

// Kinds FullScreen and Resizable use the rectangle (the monitor's); Fixed and Popup the size at
// 96 dpi.
struct WindowPlacement {
  WindowKind kind = WindowKind::Resizable;
  PixelRect rect;
  std::uint32_t width = 0, height = 0;
};

// v * dpi / 96 in integers, saturated to 2147483647.
std::int32_t scale_for_dpi(std::uint32_t v, std::uint32_t dpi);

// The client rectangle grown by the frame.
PixelRect grow_by_frame(PixelRect client, FrameInsets frame);

// The client rectangle of a placement. Fixed windows sit dpi/8 pixels (plus the frame) from
// the work area's bottom-right corner; one larger than its work area is shrunk to it, less
// the margins, so its title bar stays on screen.
PixelRect client_rect_for_placement(const WindowPlacement& placement, std::uint32_t dpi, PixelRect work_area,
                                    FrameInsets frame);

// The outer rectangle (kind FullScreen: the given rectangle unchanged).
PixelRect window_rect_for_placement(const WindowPlacement& placement, std::uint32_t dpi, PixelRect work_area,
                                    FrameInsets frame);

// The move that puts a Fixed window's visible frame, not its invisible resize border, at the
// margin: nothing unless the frame bounds were read, both offsets are within 64 pixels and
// not both are zero.
struct Offset {
  std::int32_t dx = 0, dy = 0;
  bool operator==(const Offset&) const = default;
};
std::optional<Offset> visible_frame_offset(PixelRect window, std::optional<PixelRect> frame_bounds);

// The system side of switching borderless full screen on and off.
class FullScreenSystem {
 public:
  virtual ~FullScreenSystem() = default;
  // Saves the windowed placement; false when it cannot be read.
  virtual bool save_placement() = 0;
  virtual void enter(PixelRect monitor) = 0;
  // Restores the saved placement with a normal frame; false when that fails.
  virtual bool restore_placement() = 0;
  // A normal frame around the centred half of the monitor.
  virtual void leave_centred(PixelRect monitor) = 0;
  virtual PixelRect monitor() = 0;
};

// Enters or leaves full screen; nothing (and no repaint) when the window already is in the
// asked state.
void set_full_screen(WindowState& state, FullScreenSystem& system, bool on);

}  // namespace glw
