#pragma once
// The tray app's icon in the notification area (Win32 notify icon; on Linux an XEmbed icon in
// a system tray, or a small window of its own at the screen's bottom-right when there is none).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/gui_surface.hpp"
#include "platform/tray_events.hpp"

namespace glw {

struct TrayMenuItem {
  bool separator = false;
  std::string label;
  std::uint32_t id = 0;
  bool enabled = true;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The events and re-add flag the icon's window collects; the loop takes them after each pump.
  virtual TrayWindowState& state() = 0;
  virtual const std::string& tooltip() const = 0;
  // Stores and shows a new tooltip; nothing when it is unchanged.
  virtual void set_tooltip(std::string_view text) = 0;
  // Adds the icon again after the taskbar (or the system tray) came back; failures ignored.
  virtual void re_add() = 0;
  virtual bool show_balloon(BalloonLevel level, std::string_view title, std::string_view text) = 0;
  // The classic menu at the pointer; the chosen id, nothing when dismissed.
  virtual std::optional<std::uint32_t> show_menu(const std::vector<TrayMenuItem>& items) = 0;
  // The icon's window (HWND or X window id).
  virtual NativeWindow window() = 0;
  // Wakes the loop with "share ended"; safe from any thread while the icon lives.
  virtual std::function<void()> share_ended_poster() = 0;
};

std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_tray_icon(std::string_view tooltip);

}  // namespace glw
