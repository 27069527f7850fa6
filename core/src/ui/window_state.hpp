#pragma once
// What a program window's procedure collects for its owner: GUI input, request flags, the
// latest client size, the DPI and the cursor to show. One per window, on the window's thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_window.hpp"
#include "ui/cursor_kind.hpp"
#include "ui/gui_input.hpp"

namespace glw {

// Full-screen states: full screen with nothing saved, full screen with the windowed placement
// saved, windowed.
enum class FullScreenState : std::uint32_t { FullNothingSaved = 0, FullSaved = 1, Windowed = 2 };

struct WindowState {
  // Present only for windows that collect GUI input.
  std::optional<std::vector<GuiEvent>> events;
  // Returns the clipboard's text, or nothing.
  std::function<std::optional<std::string>()> paste;
  std::optional<std::uint16_t> pending_high_surrogate;
  float pixels_per_point = 1.0f;
  Modifiers modifiers;
  bool focused = true;
  bool tracking_leave = false;
  std::uint8_t held_buttons = 0;
  FullScreenState full_screen = FullScreenState::Windowed;
  bool resized = false;
  std::uint32_t width = 0, height = 0;
  std::uint32_t dpi = 96;
  bool escape_request = false;
  bool toggle_full_screen_request = false;
  bool close_request = false;
  bool owner_takes_esc = false;
  bool deactivated = false;
  bool repaint_request = true;
  CursorKind cursor = CursorKind::Arrow;

  bool collects_input() const { return events.has_value(); }

  // Read-and-clear accessors for the owner.
  bool take_close() { return std::exchange(close_request, false); }
  bool take_escape() { return std::exchange(escape_request, false); }
  bool take_toggle_full_screen() { return std::exchange(toggle_full_screen_request, false); }
  bool take_repaint() { return std::exchange(repaint_request, false); }
  bool take_resized() { return std::exchange(resized, false); }
  bool take_deactivated() { return std::exchange(deactivated, false); }
};

// Pixels per point for a DPI: min(dpi, 65535) / 96.
inline float pixels_per_point_for_dpi(std::uint32_t dpi) {
  return static_cast<float>(dpi > 65535 ? 65535 : dpi) / 96.0f;
}

}  // namespace glw
