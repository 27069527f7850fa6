/*
 * Computes where a program window goes for each window kind, working out the client rectangle
 * first and then growing it by the system frame, except in full screen. All edge arithmetic is
 * done in 64 bits and saturated back to 32, so extreme work areas or frames cannot wrap.
 * visible_frame_offset corrects a Fixed window's position once its visible frame bounds are known.
 * set_full_screen switches modes through the FullScreenSystem interface, recording in the window
 * state whether a windowed placement was saved so that leaving can restore it.
 */
#include "ui/window_placement.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace glw {

// The product is taken in 64 bits, which holds any two 32-bit values. For example, 800 at 144 dpi
// gives 800 * 144 / 96 = 1200, rounded toward zero.
std::int32_t scale_for_dpi(std::uint32_t v, std::uint32_t dpi) {
  const std::uint64_t q = static_cast<std::uint64_t>(v) * dpi / 96;
  constexpr std::uint64_t MAX = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(q, MAX));
}

namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Each inset is added to its edge unchanged, so the inset's sign decides which way that edge
// moves; the result saturates instead of wrapping.
PixelRect grow_by_frame(PixelRect client, FrameInsets frame) {
  return {saturate(std::int64_t{client.left} + frame.left), saturate(std::int64_t{client.top} + frame.top),
          saturate(std::int64_t{client.right} + frame.right), saturate(std::int64_t{client.bottom} + frame.bottom)};
}

PixelRect client_rect_for_placement(const WindowPlacement& placement, std::uint32_t dpi, PixelRect work_area,
                                    FrameInsets frame) {
  switch (placement.kind) {
    case WindowKind::FullScreen:
      return placement.rect;
    // This is the centred half of the rectangle. For 0..1920 by 0..1080 it gives 480..1440 by
    // 270..810; with an odd width such as 1921, w/2 is 960 and left is still 480.
    case WindowKind::Resizable: {
      const std::int64_t w = std::int64_t{placement.rect.right} - placement.rect.left;
      const std::int64_t h = std::int64_t{placement.rect.bottom} - placement.rect.top;
      const std::int64_t left = placement.rect.left + (w - w / 2) / 2;
      const std::int64_t top = placement.rect.top + (h - h / 2) / 2;
      return {saturate(left), saturate(top), saturate(left + w / 2), saturate(top + h / 2)};
    }
    // At 192 dpi with zero frame and work area 0,0,1920,1040: margin 24, right 1896, bottom 1016,
    // and width 800 scales to 1600, so left is 296.
    case WindowKind::Fixed: {
      const std::int64_t margin = dpi / 8;
      const std::int64_t right = std::int64_t{work_area.right} - frame.right - margin;
      const std::int64_t bottom = std::int64_t{work_area.bottom} - frame.bottom - margin;
      // Never wider or taller than what fits between the margins, frame included.
      const std::int64_t room_w = right - (std::int64_t{work_area.left} - frame.left + margin);
      const std::int64_t room_h = bottom - (std::int64_t{work_area.top} - frame.top + margin);
      // The floor of 1 keeps a positive size when the work area is narrower than the margins and
      // frame.
      const std::int64_t w = std::min<std::int64_t>(scale_for_dpi(placement.width, dpi), std::max<std::int64_t>(room_w, 1));
      const std::int64_t h = std::min<std::int64_t>(scale_for_dpi(placement.height, dpi), std::max<std::int64_t>(room_h, 1));
      return {saturate(right - w), saturate(bottom - h), saturate(right), saturate(bottom)};
    }
    case WindowKind::Popup:
      // A popup gets only a size, placed at the origin.
      return {0, 0, scale_for_dpi(placement.width, dpi), scale_for_dpi(placement.height, dpi)};
  }
  // This is reached only for a kind value outside the enumerators.
  return placement.rect;
}

PixelRect window_rect_for_placement(const WindowPlacement& placement, std::uint32_t dpi, PixelRect work_area,
                                    FrameInsets frame) {
  const PixelRect client = client_rect_for_placement(placement, dpi, work_area, frame);
  if (placement.kind == WindowKind::FullScreen) return client;
  return grow_by_frame(client, frame);
}

// dx and dy are how far the visible bounds sit inside the outer rectangle, e.g. right 1908 against
// bounds 1901 gives dx 7. Larger gaps count as a bad reading, and a zero offset needs no move.
std::optional<Offset> visible_frame_offset(PixelRect window, std::optional<PixelRect> frame_bounds) {
  if (!frame_bounds) return std::nullopt;
  const std::int64_t dx = std::int64_t{window.right} - frame_bounds->right;
  const std::int64_t dy = std::int64_t{window.bottom} - frame_bounds->bottom;
  if (std::llabs(dx) > 64 || std::llabs(dy) > 64 || (dx == 0 && dy == 0)) return std::nullopt;
  return Offset{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
}

void set_full_screen(WindowState& state, FullScreenSystem& system, bool on) {
  const bool windowed = state.full_screen == FullScreenState::Windowed;
  // Both "on while already full screen" and "off while windowed" return here.
  if (on != windowed) return;
  // The monitor is read before anything changes, so entering and a centred leave use the current
  // monitor.
  const PixelRect monitor = system.monitor();
  if (on) {
    // The placement must be saved before entering; the state remembers whether that worked.
    state.full_screen = system.save_placement() ? FullScreenState::FullSaved : FullScreenState::FullNothingSaved;
    system.enter(monitor);
  } else {
    const FullScreenState old = state.full_screen;
    state.full_screen = FullScreenState::Windowed;
    // The state is set to windowed first. The saved placement is tried only when one was saved,
    // and the centred frame is the fallback both for nothing saved and for a failed restore.
    if (old != FullScreenState::FullSaved || !system.restore_placement()) system.leave_centred(monitor);
  }
  state.repaint_request = true;
}

}  // namespace glw
