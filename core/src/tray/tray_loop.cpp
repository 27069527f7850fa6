/*
 * Drives the tray app. run_tray_loop creates the icon and then alternates a computed wait with
 * tray_turn until Quit. Each turn pumps messages, handles the icon's events, joins a finished
 * share, ticks the visible panel, runs a settings-window frame and refreshes the tooltip. Commands
 * from the menu, the panel and events all pass through run_tray_command. The panel is created on
 * the first right-click and destroyed after it has been hidden for PANEL_TEARDOWN_US with no share
 * running. After any panel failure, the native menu is used instead for the rest of the run.
 */
#include "tray/tray_loop.hpp"

#include <algorithm>

#include "app/end_request.hpp"
#include "base/log.hpp"
#include "proto/invite.hpp"
#include "proto/token_text.hpp"
#include "texts/texts.hpp"

namespace glw {

namespace {

// True from Stop until the loop joins the thread: the flag is nonzero while the thread object
// still exists.
bool stopping(const TrayApp& app) { return app.share != nullptr && app.share_stop.load() != 0; }

// Copies the rows first, so the count of active viewers is a snapshot.
std::uint64_t watching(const HostState& state) {
  const auto rows = state.copy_viewer_rows();
  return static_cast<std::uint64_t>(std::count_if(rows.begin(), rows.end(), [](const ViewerRow& r) { return r.active; }));
}

// True only for a device error of kind NotNvidia; every other error gets the generic stopped
// balloon.
bool not_nvidia(const HostError& error) {
  const auto* device = std::get_if<DeviceError>(&error.value);
  return device != nullptr && device->kind == DeviceError::Kind::NotNvidia;
}

// Nothing in this loop clears menu_stands_in, so after one failure on_context_menu never tries to
// create a panel again.
void drop_panel(TrayApp& app, const std::string& why) {
  GLW_ERROR("tray panel: {}; the menu stands in", why);
  app.panel.reset();
  app.menu_stands_in = true;
}

// There is only ever one settings window: a repeated request raises it. An open failure is only
// logged.
void open_or_raise_settings(TrayApp& app) {
  if (app.settings_window) {
    app.settings_window->raise();
    return;
  }
  auto opened = app.system.open_settings(app.settings);
  if (!opened) {
    GLW_ERROR("opening the settings: {}", opened.error());
    return;
  }
  app.settings_window = std::move(*opened);
}

void on_context_menu(TrayApp& app, std::int32_t x, std::int32_t y) {
  // A panel creation or show failure falls through to the native menu within the same right-click.
  if (!app.panel && !app.menu_stands_in) {
    auto made = app.system.create_panel();
    if (made) app.panel = std::move(*made);
    else drop_panel(app, made.error());
  }
  if (app.panel) {
    auto shown = app.panel->show(x, y, tray_status(app));
    if (shown) return;
    drop_panel(app, shown.error());
  }
  const auto chosen = app.icon->show_menu(tray_menu_items(app));
  // Menu ids are the TrayCommand values 1 to 5. Anything else, including no choice, is ignored.
  if (chosen && *chosen >= 1 && *chosen <= 5) run_tray_command(app, static_cast<TrayCommand>(*chosen));
}

void on_share_end(TrayApp& app) {
  // Called every turn, but it returns at once unless the thread has marked itself finished, so
  // join only waits for the thread's last steps.
  if (!app.share || !app.share->finished()) return;
  const HostResult result = app.share->join();
  app.share.reset();
  if (result) {
    GLW_INFO("share ended");
    return;
  }
  const std::string text = fmt_host_error(result.error());
  GLW_ERROR("share ended: {}", text);
  if (not_nvidia(result.error())) {
    app.icon->show_balloon(BalloonLevel::Error, tr(TextId::MonitorNotOnNvidia), tr(TextId::PlugIntoNvidia));
  } else {
    app.icon->show_balloon(BalloonLevel::Error, tr(TextId::SharingStopped), tr_fmt(TextId::DetailsInLog, text));
  }
}

// Milliseconds until a deadline, rounded up so that the wait does not end just before it.
std::uint32_t ms_until(std::uint64_t deadline_us, std::uint64_t now_us) {
  if (deadline_us <= now_us) return 0;
  // Worked example: 1500 µs left gives (1500 + 999) / 1000 = 2 ms, where rounding down would wake
  // 0.5 ms early.
  const std::uint64_t ms = (deadline_us - now_us + 999) / 1000;
  // A gap reaching the infinite sentinel is capped at 1000 ms, so a far deadline never turns into
  // an endless wait.
  return ms >= WAIT_INFINITE ? 1000 : static_cast<std::uint32_t>(ms);
}

}  // namespace

// History and watcher count are filled only while sharing; otherwise they keep TrayStatus
// defaults.
TrayStatus tray_status(const TrayApp& app) {
  TrayStatus status;
  status.sharing = app.share != nullptr;
  if (status.sharing) {
    status.history = app.host_state->copy_stats_history();
    status.watching = watching(*app.host_state);
  }
  status.stopping = stopping(app);
  status.link_ready = status.sharing && app.host_state->copy_current_invite().has_value();
  return status;
}

std::vector<TrayMenuItem> tray_menu_items(const TrayApp& app) {
  const bool sharing = app.share != nullptr;
  const bool stop = stopping(app);
  std::vector<TrayMenuItem> items;
  TrayMenuItem first;
  // The first item says Start sharing when idle, Stopping while the flag is up and Stop sharing
  // otherwise. Its id stays 2 while stopping, but it is disabled then.
  first.label = std::string(tr(!sharing ? TextId::StartSharing : stop ? TextId::Stopping : TextId::StopSharing));
  first.id = sharing ? 2 : 1;
  first.enabled = !stop;
  items.push_back(first);
  TrayMenuItem copy;
  copy.label = std::string(tr(TextId::CopyInviteLink));
  copy.id = 3;
  copy.enabled = sharing && !stop && app.host_state->copy_current_invite().has_value();
  items.push_back(copy);
  items.push_back({.separator = true});
  items.push_back({.label = std::string(tr(TextId::MenuSettings)), .id = 4});
  items.push_back({.separator = true});
  items.push_back({.label = std::string(tr(TextId::Quit)), .id = 5});
  return items;
}

// Without a direct address the plain invite format is used. With one, the text is the direct link
// plus a line naming an http page built from the address and the hex token.
std::string invite_clipboard_text(const Invite& invite) {
  if (!invite.direct) return format_invite(invite);
  const std::string page = "http://" + to_string(*invite.direct) + "/#" + token_to_hex(invite.token);
  return format_direct_link(*invite.direct, invite.token) + "\n" + tr_fmt(TextId::FirstTimeOpen, page);
}

std::optional<IpAddr> bind_address_from_env(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto ip = parse_ip_addr(*value);
  if (!ip) {
    GLW_WARN("GLW_BIND is not an IP address; ignoring it");
    return std::nullopt;
  }
  GLW_WARN("GLW_BIND: listening on {} only, without the Worker", to_string(*ip));
  return *ip;
}

HostOptions share_options(const Settings& settings, std::optional<IpAddr> bind) {
  HostOptions options;
  options.audio_exclude = settings.audio_exclude;
  options.fps = settings.fps_cap;
  options.bitrate_kbps = settings.bitrate_kbps;
  options.monitor = settings.monitor;
  options.port = settings.port;
  options.audio = settings.audio;
  options.bind = bind;
  options.fec_percent = settings.fec_percent;
  return options;
}

void run_tray_command(TrayApp& app, TrayCommand command) {
  switch (command) {
    case TrayCommand::StartSharing: {
      // A Start while a share is running is ignored.
      if (app.share) return;
      const auto bind = bind_address_from_env(app.system.env("GLW_BIND"));
      const HostOptions options = share_options(app.settings, bind);
      // Clearing before the start keeps a stop left over from the previous share from ending the
      // new one at once.
      app.share_stop.store(0);
      auto started = app.system.start_share(options, app.host_state, *app.icon);
      if (!started) {
        GLW_ERROR("spawning the share thread: {}", started.error());
        return;
      }
      app.share = std::move(*started);
      // The balloon appears only when the panel is not showing.
      if (!app.panel || !app.panel->visible())
        app.icon->show_balloon(BalloonLevel::Info, tr(TextId::SharingStarted), tr(TextId::RightClickToCopy));
      return;
    }
    case TrayCommand::StopSharing:
      // Stop only raises the flag. The thread object stays until on_share_end joins it after it
      // finishes.
      app.share_stop.store(1);
      return;
    case TrayCommand::CopyInviteLink: {
      const auto invite = app.host_state->copy_current_invite();
      if (!invite) return;
      const std::string text = invite_clipboard_text(*invite);
      if (auto put = app.system.set_clipboard(text); !put) {
        GLW_WARN("copying the invite link: {}", put.error().text());
        return;
      }
      app.icon->show_balloon(BalloonLevel::Info, tr(TextId::InviteLinkCopied), tr(TextId::SendToFriends));
      return;
    }
    case TrayCommand::Settings:
      open_or_raise_settings(app);
      return;
    case TrayCommand::Quit:
      // Quit only sets this flag; run_tray_loop's exit sequence stops and joins the share.
      app.quit = true;
      return;
  }
}

std::uint32_t tray_wait_ms(const TrayApp& app, std::uint64_t now_us) {
  // Asked to end already: its wake may have come before the window system could take it.
  if (app.system.end_requested()) return 0;
  // While sharing, the wait is at most 1 s, so each turn's tooltip watcher count refreshes at
  // least that often; idle, only messages or the deadlines below end the wait.
  std::uint32_t timeout = app.share ? 1000 : WAIT_INFINITE;
  auto lower = [&](std::uint64_t deadline) { timeout = std::min(timeout, ms_until(deadline, now_us)); };
  if (app.settings_window) lower(app.settings_window->frame_due_us(now_us));
  if (app.panel && app.panel->visible()) lower(app.panel->frame_due_us(now_us));
  // Example: a panel hidden at time T with no share gives a deadline of T + 30 s, matching the
  // teardown check in tray_turn.
  if (!app.share && app.panel && !app.panel->visible()) lower(app.panel->hidden_at_us() + PANEL_TEARDOWN_US);
  return timeout;
}

void tray_turn(TrayApp& app) {
  app.system.pump();
  if (app.system.end_requested()) {
    // As Quit: the share stops (its viewers get their Bye) and the program ends normally.
    GLW_INFO("asked to end; quitting");
    run_tray_command(app, TrayCommand::Quit);
    return;
  }
  if (app.icon->state().take_re_add()) app.icon->re_add();
  for (const TrayEvent& event : app.icon->state().take_events()) {
    switch (event.kind) {
      case TrayEventKind::ContextMenu:
        on_context_menu(app, event.x, event.y);
        break;
      case TrayEventKind::Activate:
      case TrayEventKind::ShowRequest:
        open_or_raise_settings(app);
        break;
      case TrayEventKind::Wake:
        break;
    }
  }
  on_share_end(app);
  if (app.panel && app.panel->visible()) {
    auto action = app.panel->tick(tray_status(app));
    // A failed tick drops the panel for good. An action becomes a command by adding one to its
    // numeric value, so each PanelAction must sit one below its TrayCommand.
    if (!action) drop_panel(app, action.error());
    else if (*action != PanelAction::Nothing) run_tray_command(app, static_cast<TrayCommand>(static_cast<std::uint32_t>(*action) + 1));
  }
  const std::uint64_t now = app.system.clock().now_us();
  if (!app.share && app.panel && !app.panel->visible() && now >= app.panel->hidden_at_us() + PANEL_TEARDOWN_US) {
    app.panel.reset();
  }
  if (app.settings_window) {
    // An error or Close destroys the window. Saved replaces the loop's settings, so the next Start
    // uses them.
    auto action = app.settings_window->frame(*app.host_state, app.share != nullptr);
    if (!action) {
      GLW_ERROR("settings window: {}", action.error());
      app.settings_window.reset();
    } else if (action->outcome == SettingsOutcome::Close) {
      app.settings_window.reset();
    } else if (action->outcome == SettingsOutcome::Saved) {
      app.settings = action->saved;
    }
  }
  const bool sharing = app.share != nullptr;
  const std::string tooltip = tray_tooltip(sharing, sharing ? watching(*app.host_state) : 0);
  // The tooltip is set only when its text changes.
  if (tooltip != app.icon->tooltip()) app.icon->set_tooltip(tooltip);
}

HostResult run_tray_loop(TraySystem& system, const Settings& settings, std::atomic<std::uint8_t>& share_stop) {
  TrayApp app(system, settings, share_stop);
  auto icon = system.create_icon(tray_tooltip(false, 0));
  // Icon creation failure is the only error here besides icon_ready's.
  if (!icon) return std::unexpected(HostError{icon.error()});
  app.icon = std::move(*icon);
  if (auto ready = system.icon_ready(); !ready) return ready;
  GLW_INFO("tray ready");
  while (!app.quit) {
    system.wait(tray_wait_ms(app, system.clock().now_us()));
    tray_turn(app);
  }
  // The quit sequence runs in this order: ask the process to end, raise the stop flag, block on
  // the share's join, then release the icon, settings window and panel.
  ask_process_end();
  share_stop.store(1);
  if (app.share) (void)app.share->join();  // its result is dropped unlogged
  app.share.reset();
  app.icon.reset();
  app.settings_window.reset();
  app.panel.reset();
  return {};
}

}  // namespace glw
