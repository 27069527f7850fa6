#pragma once
// Where the tray panel opens beside a click on the icon, and which click on the icon only
// took the focus from the open panel.
#include <cstdint>
#include <optional>

#include "base/pixel_rect.hpp"

namespace glw {

inline constexpr std::uint32_t PANEL_WIDTH = 260;
inline constexpr std::uint32_t PANEL_IDLE_HEIGHT = 174;
inline constexpr std::uint32_t PANEL_SHARING_HEIGHT = 307;

// The panel's outer rectangle for a click at (x, y) on the monitor there (none: no monitor,
// 96 dpi): above the click, below it near the monitor's top, to its left near the right edge,
// never outside the monitor.
PixelRect tray_panel_rect(std::int32_t x, std::int32_t y, bool tall, std::optional<PixelRect> monitor, std::uint32_t dpi);

// The point and instant of the last hide caused by focus loss.
struct ReopenGuard {
  std::uint64_t at_us = 0;
  std::int32_t x = 0, y = 0;
};
inline constexpr std::uint64_t REOPEN_GUARD_US = 600'000;
inline constexpr std::int32_t REOPEN_GUARD_PIXELS = 32;

// True when a click at (x, y) is the one that took the focus from the panel: younger than
// 600 ms and within 32 pixels on both axes.
bool guard_swallows_click(const ReopenGuard& guard, std::uint64_t now_us, std::int32_t x, std::int32_t y);

}  // namespace glw
