/*
 * Turns the tray window's raw messages into TrayEvents queued on TrayWindowState for the tray loop
 * to take, and formats the log line that stands in for a balloon.
 */
#include "platform/tray_events.hpp"

#include "platform/win32_numbers.hpp"

namespace glw {

std::optional<TrayEvent> decode_tray_callback(std::uint64_t wparam, std::int64_t lparam) {
  // Only lParam's low word counts, so an lparam with high bits set still decodes by its low 16
  // bits.
  const auto note = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lparam) & 0xFFFF);
  switch (note) {
    case winmsg::ContextMenu:
      // Each word of wParam is read as a signed 16-bit value, so a point left of or above the
      // primary monitor comes out negative; for example a low word of 0xFFFF gives x = -1.
      return TrayEvent{TrayEventKind::ContextMenu, static_cast<std::int16_t>(wparam & 0xFFFF),
                       static_cast<std::int16_t>((wparam >> 16) & 0xFFFF)};
    case winmsg::LButtonDblClk:
    case winmsg::NinKeySelect:
      return TrayEvent{TrayEventKind::Activate};
    default:
      // A single left click (NIN_SELECT) and everything else: nothing.
      return std::nullopt;
  }
}

bool handle_tray_message(TrayWindowState& state, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  switch (message) {
    case WM_TRAY_CALLBACK:
      if (std::optional<TrayEvent> event = decode_tray_callback(wparam, lparam)) state.events.push_back(*event);
      // Handled even when the notification decodes to nothing, so the default procedure never sees
      // it.
      return true;
    case WM_SHARE_ENDED:
      state.events.push_back({TrayEventKind::Wake});
      return true;
    case WM_SHOW_INSTANCE:
      state.events.push_back({TrayEventKind::ShowRequest});
      return true;
    default:
      break;
  }
  // The taskbar-created id is known only at run time, so it cannot be a case label. The 0 guard
  // keeps a failed registration from matching message 0. The icon must be added again, so re_add
  // is set and a Wake gets the loop to notice.
  if (state.taskbar_created != 0 && message == state.taskbar_created) {
    state.re_add = true;
    state.events.push_back({TrayEventKind::Wake});
    return true;
  }
  return false;
}

std::string balloon_log_line(BalloonLevel level, std::string_view title, std::string_view text) {
  const char* name = level == BalloonLevel::Warning ? "warning" : level == BalloonLevel::Error ? "error" : "info";
  std::string line = "balloon ";
  line += name;
  line += ' ';
  line += title;
  line += ": ";
  line += text;
  return line;
}

}  // namespace glw
