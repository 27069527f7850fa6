/*
 * Decides where the tray panel opens and whether a click on the tray icon is ignored because it
 * only took the focus from the panel. Both functions are pure and use 64-bit intermediates, so
 * extreme coordinates clamp instead of wrapping.
 */
#include "tray/tray_placement.hpp"

#include <algorithm>


namespace glw {

PixelRect tray_panel_rect(std::int32_t x, std::int32_t y, bool tall, std::optional<PixelRect> monitor, std::uint32_t dpi) {
  // (v * dpi + 48) / 96: rounded, saturated.
  auto scaled = [dpi](std::uint32_t v) -> std::int32_t {
    // For example, 260 points at 144 dpi gives (37440 + 48) / 96 = 390 pixels; the 64-bit product
    // cannot overflow for any 32-bit v and dpi.
    const std::uint64_t r = (std::uint64_t{v} * dpi + 48) / 96;
    return r > 2147483647u ? 2147483647 : static_cast<std::int32_t>(r);
  };
  const std::int64_t w = scaled(PANEL_WIDTH);
  const std::int64_t h = scaled(tall ? PANEL_SHARING_HEIGHT : PANEL_IDLE_HEIGHT);
  std::int64_t left = x, top = std::int64_t{y} - h;
  if (monitor) {
    const PixelRect& m = *monitor;
    // Above the click by default; if that would cross the monitor's top, the panel's top edge goes
    // at the click instead.
    if (top < m.top) top = y;  // opens downward
    // When the panel is taller than the monitor, the max keeps the clamp's range valid and pins
    // the panel to the monitor's top.
    top = std::clamp<std::int64_t>(top, m.top, std::max<std::int64_t>(m.bottom - h, m.top));
    // A panel that would cross the right edge opens to the left of the click.
    if (std::int64_t{x} + w > m.right) left = std::int64_t{x} - w;
    left = std::clamp<std::int64_t>(left, m.left, std::max<std::int64_t>(m.right - w, m.left));
  }
  auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {clamp32(left), clamp32(top), clamp32(left + w), clamp32(top + h)};
}

bool guard_swallows_click(const ReopenGuard& guard, std::uint64_t now_us, std::int32_t x, std::int32_t y) {
  // The interval is half-open: a click exactly 600 ms after the hide is no longer swallowed, and a
  // clock reading earlier than the hide never is.
  if (now_us < guard.at_us || now_us - guard.at_us >= REOPEN_GUARD_US) return false;
  const std::int64_t dx = std::int64_t{x} - guard.x, dy = std::int64_t{y} - guard.y;
  return dx >= -REOPEN_GUARD_PIXELS && dx <= REOPEN_GUARD_PIXELS && dy >= -REOPEN_GUARD_PIXELS && dy <= REOPEN_GUARD_PIXELS;
}

}  // namespace glw
