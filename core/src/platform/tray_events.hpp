#pragma once
// What the tray window hears: the notify icon's callbacks, the share thread's end, a later
// start's show request and the taskbar's re-creation, as TrayEvents for the tray loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glw {

inline constexpr std::uint32_t WM_TRAY_CALLBACK = 0x8001;
inline constexpr std::uint32_t WM_SHARE_ENDED = 0x8002;
inline constexpr std::uint32_t WM_SHOW_INSTANCE = 0x8003;

enum class TrayEventKind : std::uint32_t { ContextMenu = 0, Activate = 1, ShowRequest = 2, Wake = 3 };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Wake;
  std::int32_t x = 0, y = 0;  // ContextMenu: the anchor in screen pixels
  bool operator==(const TrayEvent&) const = default;
};

struct TrayWindowState {
  std::vector<TrayEvent> events;
  std::uint32_t taskbar_created = 0;  // the registered message; 0 when registering failed
  bool re_add = false;

  std::vector<TrayEvent> take_events() { return std::exchange(events, {}); }
  bool take_re_add() { return std::exchange(re_add, false); }
};

// The event of one notify-icon callback (lParam's low word is the notification, wParam holds
// the anchor point); nothing for notifications that mean nothing to the tray.
std::optional<TrayEvent> decode_tray_callback(std::uint64_t wparam, std::int64_t lparam);

// The tray window's own messages; false for anything the default procedure should see.
bool handle_tray_message(TrayWindowState& state, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);

// The classic menu's answer: an id above 0 is a choice; 0 means it was dismissed.
inline std::optional<std::uint32_t> tray_menu_choice(std::int64_t id) {
  if (id <= 0 || id > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

enum class BalloonLevel : std::uint32_t { Info = 0, Warning = 1, Error = 2 };

// Where no notification balloons exist, a balloon is this log line:
// "balloon info|warning|error {title}: {text}".
std::string balloon_log_line(BalloonLevel level, std::string_view title, std::string_view text);

}  // namespace glw
