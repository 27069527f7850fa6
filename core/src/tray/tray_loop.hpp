#pragma once
// The tray app's loop and its five commands, over a small system seam: wait with a time-out,
// pump, the icon (tooltip, balloon, menu), the clipboard, the panel and the settings window
// as the loop sees them, and the "share" thread. The real seam lives in tray_app.cpp; tests
// drive this with fakes and a fake clock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "app/settings.hpp"
#include "host/host_error.hpp"
#include "host/host_state.hpp"
#include "platform/clock.hpp"
#include "platform/gpu_error.hpp"
#include "platform/tray_icon.hpp"
#include "tray/tray_status.hpp"

namespace glw {

enum class TrayCommand : std::uint32_t { StartSharing = 1, StopSharing = 2, CopyInviteLink = 3, Settings = 4, Quit = 5 };

inline constexpr std::uint32_t WAIT_INFINITE = 0xFFFFFFFF;
inline constexpr std::uint64_t PANEL_TEARDOWN_US = 30'000'000;

// The panel as the loop drives it. Errors are the texts the loop logs.
class TrayPanelPort {
 public:
  virtual ~TrayPanelPort() = default;
  virtual std::expected<void, std::string> show(std::int32_t x, std::int32_t y, const TrayStatus& status) = 0;
  virtual std::expected<PanelAction, std::string> tick(const TrayStatus& status) = 0;
  virtual bool visible() const = 0;
  virtual std::uint64_t hidden_at_us() const = 0;
  // The earlier of last frame start + 1 s (now before the first frame) and the repaint deadline.
  virtual std::uint64_t frame_due_us(std::uint64_t now_us) const = 0;
};

enum class SettingsOutcome : std::uint8_t { Nothing = 0, Close = 1, Saved = 2 };
struct SettingsAction {
  SettingsOutcome outcome = SettingsOutcome::Nothing;
  Settings saved;  // Saved only
};

class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  virtual void raise() = 0;
  virtual std::expected<SettingsAction, std::string> frame(HostState& state, bool sharing) = 0;
  virtual std::uint64_t frame_due_us(std::uint64_t now_us) const = 0;
};

// One running "share" thread.
class ShareThread {
 public:
  virtual ~ShareThread() = default;
  virtual bool finished() const = 0;
  virtual HostResult join() = 0;
};

class TraySystem {
 public:
  virtual ~TraySystem() = default;
  virtual Clock& clock() = 0;
  virtual std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_icon(std::string_view tooltip) = 0;
  // Once the icon exists (Linux: the watch for a later start's show request); an error ends the
  // tray app.
  virtual HostResult icon_ready() { return {}; }
  // Waits for window messages or the time-out (WAIT_INFINITE: none); pump hands them on.
  virtual void wait(std::uint32_t timeout_ms) = 0;
  virtual void pump() = 0;
  virtual std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_panel() = 0;
  virtual std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings(const Settings& settings) = 0;
  virtual std::expected<void, WindowsError> set_clipboard(std::string_view text) = 0;
  // Starts "share" with the options; it posts the icon's share-ended notice when it returns.
  virtual std::expected<std::unique_ptr<ShareThread>, std::string> start_share(const HostOptions& options,
                                                                              std::shared_ptr<HostState> state,
                                                                              TrayIcon& icon) = 0;
  virtual std::optional<std::string> env(const char* name) = 0;
  // The process was asked to end (on Linux a signal: the session ends, kill, Ctrl+C).
  virtual bool end_requested() { return false; }
};

// The share's stop flag (SHARE_STOP in the program): "Start sharing" clears it, "Stop sharing"
// and Quit raise it; only the share's run reads it.
struct TrayApp {
  TrayApp(TraySystem& s, Settings initial, std::atomic<std::uint8_t>& stop)
      : system(s), settings(std::move(initial)), share_stop(stop) {}
  TraySystem& system;
  Settings settings;
  std::atomic<std::uint8_t>& share_stop;
  std::unique_ptr<TrayIcon> icon;
  std::shared_ptr<HostState> host_state = std::make_shared<HostState>();
  std::unique_ptr<ShareThread> share;
  std::unique_ptr<SettingsPort> settings_window;
  std::unique_ptr<TrayPanelPort> panel;
  bool menu_stands_in = false;
  bool quit = false;
};

// The loop's wait before a turn.
std::uint32_t tray_wait_ms(const TrayApp& app, std::uint64_t now_us);
// Everything of one turn after the wait: pump, events, share end, panel, settings, tooltip.
void tray_turn(TrayApp& app);
void run_tray_command(TrayApp& app, TrayCommand command);
TrayStatus tray_status(const TrayApp& app);
std::vector<TrayMenuItem> tray_menu_items(const TrayApp& app);
// The clipboard text of an invite: the web link, or the direct link with its first-time line.
std::string invite_clipboard_text(const Invite& invite);
// GLW_BIND read: none for unset; a word that is no address warns and gives none.
std::optional<IpAddr> bind_address_from_env(const std::optional<std::string>& value);
HostOptions share_options(const Settings& settings, std::optional<IpAddr> bind);

// The whole app: icon, "tray ready", turns until Quit, then the quit sequence.
HostResult run_tray_loop(TraySystem& system, const Settings& settings, std::atomic<std::uint8_t>& share_stop);

}  // namespace glw
