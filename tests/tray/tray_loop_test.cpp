// The tray loop and its commands with a fake system: the waits it asks for, the share's
// start, stop and end, the invite on the clipboard, the panel and the menu, and Quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <future>
#include <map>

#include "app/end_request.hpp"
#include "app/process_flags.hpp"
#include "platform/console.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "proto/token_text.hpp"
#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"
#include "tray/tray_app.hpp"
#include "tray/tray_loop.hpp"

namespace glw {
namespace {

using Journal = std::vector<std::string>;

// One balloon as FakeIcon::show_balloon received it.
struct Balloon {
  BalloonLevel level;
  std::string title, text;
};

// Records balloons and menus, answers menus from a queue the test fills, and writes icon removed
// to the journal when destroyed, so tests can order the icon's end against other steps.
class FakeIcon final : public TrayIcon {
 public:
  explicit FakeIcon(Journal& journal) : journal_(journal) {}
  ~FakeIcon() override { journal_.push_back("icon removed"); }
  TrayWindowState& state() override { return state_; }
  const std::string& tooltip() const override { return tooltip_; }
  void set_tooltip(std::string_view text) override { tooltip_ = text; }
  void re_add() override { journal_.push_back("re-add"); }
  // Reports every balloon as shown.
  bool show_balloon(BalloonLevel level, std::string_view title, std::string_view text) override {
    balloons.push_back({level, std::string(title), std::string(text)});
    return true;
  }
  // Each menu shown is kept; the answer is the next queued id, or no choice once the queue is
  // empty.
  std::optional<std::uint32_t> show_menu(const std::vector<TrayMenuItem>& items) override {
    menus.push_back(items);
    if (menu_answers.empty()) return std::nullopt;
    const auto answer = menu_answers.front();
    menu_answers.pop_front();
    return answer;
  }
  NativeWindow window() override { return {}; }
  // The poster it hands out does nothing when called.
  std::function<void()> share_ended_poster() override { return [] {}; }

  std::vector<Balloon> balloons;
  std::vector<std::vector<TrayMenuItem>> menus;
  std::deque<std::optional<std::uint32_t>> menu_answers;

 private:
  Journal& journal_;
  TrayWindowState state_;
  std::string tooltip_;
};

// show toggles visibility, as a click on the icon would, and tick returns one action set by the
// test per call.
class FakePanel final : public TrayPanelPort {
 public:
  FakePanel(test::FakeClock& clock, Journal& journal) : clock_(clock), journal_(journal), hidden_at_(clock.now_us()) {}
  ~FakePanel() override { journal_.push_back("panel dropped"); }
  // While show_error is set, every show fails and visibility stays as it was.
  std::expected<void, std::string> show(std::int32_t, std::int32_t, const TrayStatus&) override {
    if (show_error) return std::unexpected(*show_error);
    visible_ = !visible_;
    // Hiding records the time, which hidden_at_us reports to the loop for the 30-second drop.
    if (!visible_) hidden_at_ = clock_.now_us();
    return {};
  }
  std::expected<PanelAction, std::string> tick(const TrayStatus& status) override {
    last_status = status;
    // The action is used up, so the next tick returns Nothing unless a test sets another.
    const PanelAction action = std::exchange(next_action, PanelAction::Nothing);
    // Copy, Settings and Quit hide the panel; Start leaves it visible, as the balloon test checks.
    if (action == PanelAction::Copy || action == PanelAction::Settings || action == PanelAction::Quit) hide();
    return action;
  }
  bool visible() const override { return visible_; }
  std::uint64_t hidden_at_us() const override { return hidden_at_; }
  // Returns whatever deadline the test set, whatever time is passed in.
  std::uint64_t frame_due_us(std::uint64_t) const override { return due; }
  void hide() {
    visible_ = false;
    hidden_at_ = clock_.now_us();
  }

  std::optional<std::string> show_error;
  PanelAction next_action = PanelAction::Nothing;
  std::uint64_t due = 0;
  TrayStatus last_status;

 private:
  test::FakeClock& clock_;
  Journal& journal_;
  bool visible_ = false;
  std::uint64_t hidden_at_;
};

// frame returns the action the test set, once, or the error while it is set; raise only writes to
// the journal.
class FakeSettings final : public SettingsPort {
 public:
  explicit FakeSettings(Journal& journal) : journal_(journal) {}
  void raise() override { journal_.push_back("settings raised"); }
  std::expected<SettingsAction, std::string> frame(HostState&, bool) override {
    if (error) return std::unexpected(*error);
    return std::exchange(next, SettingsAction{});
  }
  std::uint64_t frame_due_us(std::uint64_t) const override { return due; }
  SettingsAction next;
  std::optional<std::string> error;
  std::uint64_t due = 0;

 private:
  Journal& journal_;
};

// Its finished flag and result are references into FakeSystem, so a test ends the share by setting
// share_finished and share_result; join writes share joined to the journal.
class FakeShare final : public ShareThread {
 public:
  FakeShare(Journal& journal, HostResult& result, bool& finished) : journal_(journal), result_(result), finished_(finished) {}
  bool finished() const override { return finished_; }
  HostResult join() override {
    journal_.push_back("share joined");
    return result_;
  }

 private:
  Journal& journal_;
  HostResult& result_;
  bool& finished_;
};

// Records waits, the clipboard, each start's options and a journal of events, and keeps raw
// pointers to the fakes it hands out so tests can drive them; the loop owns the objects.
class FakeSystem final : public TraySystem {
 public:
  Clock& clock() override { return clock_; }
  std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_icon(std::string_view tooltip) override {
    auto icon = std::make_unique<FakeIcon>(journal);
    icon->set_tooltip(tooltip);
    // The pointer stays valid only while the app holds this icon.
    this->icon = icon.get();
    return icon;
  }
  // Records the time-out without blocking, so tests can read each wait the loop asked for.
  void wait(std::uint32_t timeout_ms) override { waits.push_back(timeout_ms); }
  void pump() override {}
  std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_panel() override {
    // While panel_error is set, creating the panel fails with it.
    if (panel_error) return std::unexpected(*panel_error);
    auto p = std::make_unique<FakePanel>(clock_, journal);
    panel = p.get();
    return p;
  }
  std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings(const Settings& s) override {
    if (settings_error) return std::unexpected(*settings_error);
    opened_with = s;
    auto w = std::make_unique<FakeSettings>(journal);
    settings = w.get();
    return w;
  }
  std::expected<void, WindowsError> set_clipboard(std::string_view text) override {
    clipboard = std::string(text);
    return {};
  }
  std::expected<std::unique_ptr<ShareThread>, std::string> start_share(const HostOptions& options,
                                                                      std::shared_ptr<HostState>, TrayIcon&) override {
    started.push_back(options);
    // Every start resets share_finished, so the new share runs until a test sets it again.
    share_finished = false;
    return std::make_unique<FakeShare>(journal, share_result, share_finished);
  }
  std::optional<std::string> env(const char* name) override {
    // Variables come from the environment map, not the process.
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }

  test::FakeClock clock_;
  Journal journal;
  FakeIcon* icon = nullptr;
  FakePanel* panel = nullptr;
  FakeSettings* settings = nullptr;
  std::optional<std::string> panel_error, settings_error;
  std::optional<Settings> opened_with;
  std::string clipboard;
  std::vector<HostOptions> started;
  HostResult share_result;
  bool share_finished = false;
  std::map<std::string, std::string> environment;
  std::vector<std::uint32_t> waits;
};

// The icon is made in SetUp before any turn; right_click and double_click queue one icon event and
// run one turn of the loop.
class TrayLoop : public testing::Test {
 protected:
  void SetUp() override {
    UI_LANGUAGE.store(UI_ENGLISH);
    // This tooltip is the one TooltipFollowsTheShare expects before anything changes.
    auto icon = system.create_icon("glintway · not sharing");
    app.icon = std::move(*icon);
  }
  void right_click(std::int32_t x = 1264, std::int32_t y = 704) {
    app.icon->state().events.push_back({TrayEventKind::ContextMenu, x, y});
    tray_turn(app);
  }
  void double_click() {
    app.icon->state().events.push_back({TrayEventKind::Activate});
    tray_turn(app);
  }
  // The wait the loop would ask for now, in milliseconds, by the fake clock.
  std::uint32_t wait() { return tray_wait_ms(app, system.clock_.now_us()); }

  test::LogCapture log;
  FakeSystem system;
  // Stop sharing sets it to 1 and the next start clears it to 0, as the stopping test checks.
  std::atomic<std::uint8_t> stop{0};
  // Declared after system and stop, so both are constructed before app.
  TrayApp app{system, Settings{}, stop};
};

// Nothing due means WAIT_INFINITE; a running share asks for 1000 ms; an open settings window's
// drawing deadline can lower that.
TEST_F(TrayLoop, WaitsAsLongAsNothingIsDue) {
  EXPECT_EQ(wait(), WAIT_INFINITE);
  run_tray_command(app, TrayCommand::StartSharing);
  EXPECT_EQ(wait(), 1000u);
  // A drawing deadline lowers it, rounded up to whole milliseconds; a past one is 0.
  double_click();
  system.settings->due = system.clock_.now_us() + 16'500;
  // 16,500 us ahead rounds up to 17 ms, not down to 16.
  EXPECT_EQ(wait(), 17u);
  system.settings->due = system.clock_.now_us() - 5;
  EXPECT_EQ(wait(), 0u);
  // 2 x 10^13 us is 2 x 10^10 ms, more than a 32-bit count holds, so that deadline does not lower
  // the share's 1000 ms.
  system.settings->due = system.clock_.now_us() + 20'000'000'000'000ull;  // too far for 32 bits
  EXPECT_EQ(wait(), 1000u);
}

TEST_F(TrayLoop, HiddenPanelIsDroppedThirtySecondsAfterHidingWithoutAShare) {
  right_click();
  ASSERT_NE(system.panel, nullptr);
  system.panel->due = system.clock_.now_us() + 8'000;
  // 8,000 us ahead is 8 ms.
  EXPECT_EQ(wait(), 8u);  // visible: its frame deadline
  right_click();          // toggles it hidden
  // Hidden with no share, the wait is the full 30,000 ms until the drop.
  EXPECT_EQ(wait(), 30'000u);
  system.clock_.advance_us(29'999'000);
  // After 29,999 ms, 1 ms is left.
  EXPECT_EQ(wait(), 1u);
  tray_turn(app);
  // With 1 ms still to go, the panel is kept.
  EXPECT_NE(app.panel, nullptr);
  system.clock_.advance_us(1'000);
  tray_turn(app);
  // At 30 s after hiding, the turn drops the panel.
  EXPECT_EQ(app.panel, nullptr);
  // The drop is not a failure, so menu_stands_in stays false.
  EXPECT_FALSE(app.menu_stands_in);  // the next right-click makes it again
  EXPECT_EQ(wait(), WAIT_INFINITE);
}

TEST_F(TrayLoop, HiddenPanelStaysWhileSharing) {
  right_click();
  right_click();
  run_tray_command(app, TrayCommand::StartSharing);
  // Sixty seconds hidden, twice the drop time, yet the panel stays while a share runs, and the
  // wait is the share's 1000 ms.
  system.clock_.advance_us(60'000'000);
  EXPECT_EQ(wait(), 1000u);
  tray_turn(app);
  EXPECT_NE(app.panel, nullptr);
}

TEST_F(TrayLoop, StartWhileStoppingDoesNothingUntilTheOldShareIsJoined) {
  run_tray_command(app, TrayCommand::StartSharing);
  ASSERT_EQ(system.started.size(), 1u);
  run_tray_command(app, TrayCommand::StopSharing);
  // Stop sets the stop flag to 1 for the share and marks the status stopping until the share
  // thread is joined.
  EXPECT_EQ(stop.load(), 1);
  EXPECT_TRUE(tray_status(app).stopping);
  // While the old share runs, the menu's first item is a disabled Stopping….
  EXPECT_EQ(tray_menu_items(app)[0].label, "Stopping…");
  EXPECT_FALSE(tray_menu_items(app)[0].enabled);
  // A start while stopping is ignored: no second share starts.
  run_tray_command(app, TrayCommand::StartSharing);
  EXPECT_EQ(system.started.size(), 1u);
  // finished() is still false, so the turn keeps the share.
  tray_turn(app);  // not finished yet
  EXPECT_NE(app.share, nullptr);
  system.share_finished = true;
  // Once it is finished, the turn joins it, logs share ended once and clears app.share.
  tray_turn(app);
  EXPECT_EQ(app.share, nullptr);
  EXPECT_EQ(log.count(LogLevel::Info, "share ended"), 1u);
  run_tray_command(app, TrayCommand::StartSharing);
  EXPECT_EQ(system.started.size(), 2u);
  // The new start cleared the stop flag back to 0.
  EXPECT_EQ(stop.load(), 0);
}

TEST_F(TrayLoop, StartBalloonOnlyWithThePanelHidden) {
  // Started with no panel, the share shows the one balloon telling where to copy the link.
  run_tray_command(app, TrayCommand::StartSharing);  // no panel
  ASSERT_EQ(system.icon->balloons.size(), 1u);
  EXPECT_EQ(system.icon->balloons[0].title, "Sharing started");
  EXPECT_EQ(system.icon->balloons[0].text, "Right-click the tray icon to copy the invite link.");
  run_tray_command(app, TrayCommand::StopSharing);
  system.share_finished = true;
  tray_turn(app);
  // Right-click shows the panel; a start from its Start action adds no balloon and leaves the
  // panel visible.
  right_click();  // visible
  system.panel->next_action = PanelAction::Start;
  tray_turn(app);
  EXPECT_EQ(system.started.size(), 2u);
  EXPECT_EQ(system.icon->balloons.size(), 1u);
  EXPECT_TRUE(system.panel->visible());
}

TEST_F(TrayLoop, CopyPutsTheInviteOnTheClipboard) {
  run_tray_command(app, TrayCommand::StartSharing);
  system.icon->balloons.clear();
  // With no invite yet, Copy does nothing: the clipboard stays empty and no balloon appears.
  run_tray_command(app, TrayCommand::CopyInviteLink);  // no invite yet
  EXPECT_EQ(system.clipboard, "");
  EXPECT_TRUE(system.icon->balloons.empty());

  ShareToken token;
  // Bytes 0xA0 + i give each position its own value.
  for (std::size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string hex = token_to_hex(token);
  app.host_state->set_current_invite(Invite::room(token));
  EXPECT_TRUE(tray_status(app).link_ready);
  run_tray_command(app, TrayCommand::CopyInviteLink);
  // A room invite becomes the web link with the token's hex after the #.
  EXPECT_EQ(system.clipboard, "https://glintway.example/#" + hex);
  ASSERT_EQ(system.icon->balloons.size(), 1u);
  EXPECT_EQ(system.icon->balloons[0].title, "Invite link copied");
  EXPECT_EQ(system.icon->balloons[0].text, "Send it to your friends. It works until you stop sharing.");

  const struct {
    const char* address;
    std::string text;
  } direct[] = {
      {"127.0.0.1:47777", "glw://127.0.0.1:47777/" + hex + "\nFirst time? Open http://127.0.0.1:47777/#" + hex},
      {"[fd7a:115c:a1e0::1]:5000",
       "glw://[fd7a:115c:a1e0::1]:5000/" + hex + "\nFirst time? Open http://[fd7a:115c:a1e0::1]:5000/#" + hex},
  };
  for (const auto& d : direct) {
    app.host_state->set_current_invite(Invite::direct_to(*parse_socket_addr(d.address), token));
    run_tray_command(app, TrayCommand::CopyInviteLink);
    EXPECT_EQ(system.clipboard, d.text);
  }
}

// GLW_BIND is read at each start: absent gives no bind and no log line, a value that is not an IP
// address, the empty string too, is ignored with a warning, and an address is used with a warning
// naming it.
TEST_F(TrayLoop, BindAddressFromTheEnvironment) {
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> bind;
    const char* warning;
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"eth0", std::nullopt, "GLW_BIND is not an IP address; ignoring it"},
      {"", std::nullopt, "GLW_BIND is not an IP address; ignoring it"},
      {"127.0.0.1", "127.0.0.1", "GLW_BIND: listening on 127.0.0.1 only, without the Worker"},
      {"::1", "::1", "GLW_BIND: listening on ::1 only, without the Worker"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so the count and the empty check see only this case's lines.
    test::LogCapture capture;
    if (c.value) system.environment["GLW_BIND"] = *c.value;
    else system.environment.erase("GLW_BIND");
    run_tray_command(app, TrayCommand::StartSharing);
    ASSERT_FALSE(system.started.empty());
    const auto& bind = system.started.back().bind;
    EXPECT_EQ(bind.has_value(), c.bind.has_value());
    if (bind && c.bind) {
      EXPECT_EQ(to_string(*bind), *c.bind);
    }
    if (c.warning) EXPECT_EQ(capture.count(LogLevel::Warn, c.warning), 1u) << c.warning;
    else EXPECT_TRUE(capture.lines().empty());
    // Each case stops and joins its share, so the next case's start is not refused while stopping.
    run_tray_command(app, TrayCommand::StopSharing);
    system.share_finished = true;
    tray_turn(app);
  }
}

TEST_F(TrayLoop, ShareOptionsComeFromTheSettings) {
  Settings s;
  s.monitor = 2;
  s.fps_cap = 75;
  s.bitrate_kbps = 12'500;
  s.port = 5000;
  s.audio = false;
  s.audio_exclude = "Discord.exe";
  s.fec_percent = 20;
  // Each setting lands in the matching HostOptions field; with std::nullopt as the second
  // argument, trace stays unset.
  const HostOptions o = share_options(s, std::nullopt);
  EXPECT_EQ(o.monitor, 2u);
  EXPECT_EQ(o.fps, 75u);
  EXPECT_EQ(o.bitrate_kbps, 12'500u);
  EXPECT_EQ(o.port, 5000);
  EXPECT_FALSE(o.audio);
  EXPECT_EQ(o.audio_exclude, "Discord.exe");
  EXPECT_EQ(o.fec_percent, 20);
  EXPECT_FALSE(o.trace.has_value());
}

// A successful end logs share ended with no balloon; a failed one logs the error after share
// ended: and shows one error balloon, a not_nvidia device error worded as advice about the
// monitor's GPU.
TEST_F(TrayLoop, ShareEndsReachTheUser) {
  const struct {
    HostResult result;
    const char* log_line;
    const char* title;
    std::string text;
  } cases[] = {
      {HostResult{}, "share ended", nullptr, ""},
      {std::unexpected(HostError{DeviceError::not_nvidia("Intel", 0, 0x8086)}), "share ended: ",
       "This monitor is not on the NVIDIA GPU",
       "Plug it into the NVIDIA card, or switch the laptop to the discrete GPU (MUX or Advanced Optimus)."},
      {std::unexpected(HostError::message("capture failed")), "share ended: capture failed", "Sharing stopped",
       "capture failed (details in the log)"},
  };
  for (const auto& c : cases) {
    test::LogCapture capture;
    system.icon->balloons.clear();
    run_tray_command(app, TrayCommand::StartSharing);
    // Cleared again after the start, as a start with no panel shows a balloon of its own.
    system.icon->balloons.clear();
    system.share_result = c.result;
    system.share_finished = true;
    tray_turn(app);
    EXPECT_EQ(app.share, nullptr);
    // Checked by substring, so for the not_nvidia case only the prefix is matched.
    EXPECT_TRUE(capture.any_contains(c.log_line)) << c.log_line;
    if (!c.title) {
      EXPECT_TRUE(system.icon->balloons.empty());
      continue;
    }
    ASSERT_EQ(system.icon->balloons.size(), 1u);
    EXPECT_EQ(system.icon->balloons[0].level, BalloonLevel::Error);
    EXPECT_EQ(system.icon->balloons[0].title, c.title);
    EXPECT_EQ(system.icon->balloons[0].text, c.text);
  }
}

TEST_F(TrayLoop, PanelFailureLetsTheMenuStandIn) {
  // With create_panel failing, a right-click logs the error, sets menu_stands_in and shows the
  // menu, whose answer 1 starts a share.
  system.panel_error = "no GL 3.3";
  system.icon->menu_answers.push_back(1);
  right_click();
  EXPECT_EQ(log.count(LogLevel::Error, "tray panel: no GL 3.3; the menu stands in"), 1u);
  EXPECT_TRUE(app.menu_stands_in);
  ASSERT_EQ(system.icon->menus.size(), 1u);
  EXPECT_EQ(system.started.size(), 1u);  // the menu's "Start sharing"
  system.panel_error.reset();
  system.icon->menu_answers.push_back(5);
  // With menu_stands_in set, later right-clicks go straight to the menu, though create_panel would
  // now succeed; answer 5 quits.
  right_click();  // no new attempt at the panel
  EXPECT_EQ(system.panel, nullptr);
  EXPECT_TRUE(app.quit);
  const auto& items = system.icon->menus.back();
  // While sharing the menu has six items: Stop sharing with id 2, Copy disabled with no invite, a
  // separator, Settings, and Quit last.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].label, "Stop sharing");
  EXPECT_EQ(items[0].id, 2u);
  EXPECT_FALSE(items[1].enabled);  // no invite yet
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ(items[3].label, "Settings");
  EXPECT_EQ(items[5].label, "Quit");
}

TEST_F(TrayLoop, PanelShowFailureFallsThroughToTheMenuForThatClick) {
  right_click();
  system.panel->show_error = "Present (0x887A0005)";
  // The second right-click goes through show, which now fails; the panel is dropped,
  // menu_stands_in is set and the menu is shown for this click.
  right_click();
  EXPECT_EQ(app.panel, nullptr);
  EXPECT_TRUE(app.menu_stands_in);
  EXPECT_EQ(system.icon->menus.size(), 1u);
}

TEST_F(TrayLoop, PanelActionsRunCommands) {
  right_click();
  system.panel->next_action = PanelAction::Settings;
  // Settings from the panel opens the settings window, and FakePanel's tick hides the panel.
  tray_turn(app);
  EXPECT_NE(app.settings_window, nullptr);
  EXPECT_FALSE(system.panel->visible());
  right_click();
  // The panel is shown again so its Quit action can run, which sets app.quit.
  system.panel->next_action = PanelAction::Quit;
  tray_turn(app);
  EXPECT_TRUE(app.quit);
}

TEST_F(TrayLoop, SettingsOpenRaiseSaveAndClose) {
  app.settings.fps_cap = 60;
  double_click();
  ASSERT_NE(system.settings, nullptr);
  // The window opens with the app's current settings.
  EXPECT_EQ(system.opened_with->fps_cap, 60u);
  // A ShowRequest while settings is open raises that window, once.
  app.icon->state().events.push_back({TrayEventKind::ShowRequest});
  tray_turn(app);
  EXPECT_EQ(std::count(system.journal.begin(), system.journal.end(), "settings raised"), 1);
  Settings saved;
  saved.fps_cap = 90;
  // A Saved outcome replaces app.settings, and the next share starts with the saved frame rate.
  system.settings->next = {SettingsOutcome::Saved, saved};
  tray_turn(app);
  EXPECT_EQ(app.settings.fps_cap, 90u);
  run_tray_command(app, TrayCommand::StartSharing);
  EXPECT_EQ(system.started.back().fps, 90u);
  // A Close outcome drops the window.
  system.settings->next = {SettingsOutcome::Close, {}};
  tray_turn(app);
  EXPECT_EQ(app.settings_window, nullptr);
  // A failed open is logged as an error with its message.
  system.settings_error = "no device";
  double_click();
  EXPECT_EQ(log.count(LogLevel::Error, "opening the settings: no device"), 1u);
}

TEST_F(TrayLoop, SettingsFrameErrorDropsTheWindow) {
  double_click();
  system.settings->error = "Present (0x1)";
  // An error from a settings frame drops the window and is logged as an error.
  tray_turn(app);
  EXPECT_EQ(app.settings_window, nullptr);
  EXPECT_EQ(log.count(LogLevel::Error, "settings window: Present (0x1)"), 1u);
}

TEST_F(TrayLoop, TooltipFollowsTheShare) {
  tray_turn(app);
  EXPECT_EQ(app.icon->tooltip(), "glintway · not sharing");
  run_tray_command(app, TrayCommand::StartSharing);
  ViewerRow active, joining;
  active.active = true;
  // Only active rows count: three rows, two active, read 2 watching.
  app.host_state->set_viewer_rows({active, joining, active});
  tray_turn(app);
  EXPECT_EQ(app.icon->tooltip(), "glintway · sharing, 2 watching");
}

// A tray system that hands everything to the fake but its wait (and what a test overrides), with
// no panel, so that a test can script the turns.
class ForwardingSystem : public TraySystem {
 public:
  // Holds a reference to the fake, which records what the forwarded calls do.
  explicit ForwardingSystem(FakeSystem& inner) : inner_(inner) {}
  Clock& clock() override { return inner_.clock(); }
  std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_icon(std::string_view t) override { return inner_.create_icon(t); }
  void pump() override {}
  // Always fails, so each right-click shows the menu whose answers the scripted wait sets.
  std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_panel() override { return std::unexpected("none"); }
  std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings(const Settings& s) override { return inner_.open_settings(s); }
  std::expected<void, WindowsError> set_clipboard(std::string_view t) override { return inner_.set_clipboard(t); }
  std::expected<std::unique_ptr<ShareThread>, std::string> start_share(const HostOptions& o, std::shared_ptr<HostState> s,
                                                                      TrayIcon& i) override {
    return inner_.start_share(o, std::move(s), i);
  }
  std::optional<std::string> env(const char* n) override { return inner_.env(n); }

 protected:
  FakeSystem& inner_;
};

// What the tray's quit does first: ask for the process's end (the last resort's bound starts).
std::vector<std::string>* END_ASK_JOURNAL = nullptr;

// Each scripted wait queues a right-click for the next turn: the first menu answer starts a share,
// the second quits.
TEST(TrayLoopRun, QuitAsksForTheEndThenJoinsTheShareBeforeTheIconGoes) {
  UI_LANGUAGE.store(UI_ENGLISH);
  test::LogCapture log;
  FakeSystem system;
  // The fake's wait hands in the events of the next turn.
  class Scripted final : public ForwardingSystem {
   public:
    using ForwardingSystem::ForwardingSystem;
    void wait(std::uint32_t ms) override {
      inner_.wait(ms);
      // Answer 1 is the menu's Start sharing, answer 5 its Quit.
      if (turn_ == 0) inner_.icon->menu_answers = {1};  // Start sharing from the menu
      if (turn_ == 1) inner_.icon->menu_answers = {5};  // Quit
      inner_.icon->state().events.push_back({TrayEventKind::ContextMenu, 10, 10});
      ++turn_;
    }

   private:
    int turn_ = 0;
  } scripted(system);
  std::atomic<std::uint8_t> stop{0};
  // The listener lambda captures nothing, so it reaches the journal through this global.
  END_ASK_JOURNAL = &system.journal;
  listen_for_end_requests([] { END_ASK_JOURNAL->push_back("end asked"); });
  const HostResult result = run_tray_loop(scripted, Settings{}, stop);
  // Clears the listener before system, and the journal the global points into, go out of scope.
  listen_for_end_requests(nullptr);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(log.count(LogLevel::Info, "tray ready"), 1u);
  EXPECT_EQ(stop.load(), 1);
  // Two waits: WAIT_INFINITE before the first turn, with nothing due, then 1000 ms with the share
  // running; the quit ends the loop before a third.
  ASSERT_EQ(system.waits.size(), 2u);
  EXPECT_EQ(system.waits[0], WAIT_INFINITE);
  EXPECT_EQ(system.waits[1], 1000u);
  const auto asked = std::find(system.journal.begin(), system.journal.end(), "end asked");
  const auto joined = std::find(system.journal.begin(), system.journal.end(), "share joined");
  const auto removed = std::find(system.journal.begin(), system.journal.end(), "icon removed");
  ASSERT_NE(asked, system.journal.end());
  ASSERT_NE(joined, system.journal.end());
  ASSERT_NE(removed, system.journal.end());
  // The end is asked for before the share is joined, and the icon goes only after the join.
  EXPECT_LT(asked, joined);
  EXPECT_LT(joined, removed);
  EXPECT_EQ(std::count(system.journal.begin(), system.journal.end(), "end asked"), 1);
  // The join at quit is not logged as the share's end.
  EXPECT_FALSE(log.any_contains("share ended"));  // the quit's join is not logged
}

// Asked to end from outside (on Linux a signal), the tray ends as Quit does: the share is
// stopped and joined before the icon goes, and the run succeeds.
TEST(TrayLoopRun, AnEndRequestQuitsWithTheShareStopped) {
  UI_LANGUAGE.store(UI_ENGLISH);
  test::LogCapture log;
  FakeSystem system;
  // One right-click starts a share; end_requested turns true during the second wait, and the loop
  // then quits as Quit does.
  class Ending final : public ForwardingSystem {
   public:
    using ForwardingSystem::ForwardingSystem;
    void wait(std::uint32_t ms) override {
      inner_.wait(ms);
      if (turn_ == 0) {
        inner_.icon->menu_answers = {1};  // Start sharing from the menu
        inner_.icon->state().events.push_back({TrayEventKind::ContextMenu, 10, 10});
      }
      if (turn_ == 1) end_ = true;
      ++turn_;
    }
    bool end_requested() override { return end_; }

   private:
    int turn_ = 0;
    bool end_ = false;
  } ending(system);
  std::atomic<std::uint8_t> stop{0};
  EXPECT_TRUE(run_tray_loop(ending, Settings{}, stop).has_value());
  EXPECT_EQ(system.started.size(), 1u);
  EXPECT_EQ(stop.load(), 1);
  // Two waits, the second one returning with the end requested.
  EXPECT_EQ(system.waits.size(), 2u);
  EXPECT_EQ(log.count(LogLevel::Info, "asked to end; quitting"), 1u);
  const auto joined = std::find(system.journal.begin(), system.journal.end(), "share joined");
  const auto removed = std::find(system.journal.begin(), system.journal.end(), "icon removed");
  ASSERT_NE(joined, system.journal.end());
  ASSERT_NE(removed, system.journal.end());
  EXPECT_LT(joined, removed);
}

// An end asked for while the tray was starting, its wake perhaps sent before the window system
// could take it: the loop's first wait must not block.
TEST(TrayLoopRun, AnEndRequestedBeforeTheFirstWaitIsNotWaitedFor) {
  UI_LANGUAGE.store(UI_ENGLISH);
  FakeSystem system;
  class Ended final : public ForwardingSystem {
   public:
    using ForwardingSystem::ForwardingSystem;
    void wait(std::uint32_t ms) override { inner_.wait(ms); }
    bool end_requested() override { return true; }
  } ended(system);
  std::atomic<std::uint8_t> stop{0};
  EXPECT_TRUE(run_tray_loop(ended, Settings{}, stop).has_value());
  // An end already requested turns the first wait into a 0 ms one instead of WAIT_INFINITE, and
  // the loop then ends.
  EXPECT_EQ(system.waits, std::vector<std::uint32_t>{0});
}

#ifndef _WIN32
// SIGTERM and SIGINT reach the watch, which wakes the tray's loop from a thread of its own.
TEST(EndRequestWatch, SignalsReachTheWatch) {
  // The handler is installed before raising, so each signal goes to the watch rather than to the
  // default action.
  ASSERT_TRUE(install_console_ctrl_handler([](ConsoleEvent) { return true; }).has_value());
  for (const int sig : {SIGTERM, SIGINT}) {
    std::promise<void> seen;
    // once guards the promise, since setting a promise's value twice throws, in case the callback
    // runs more than once.
    std::atomic<bool> once{false};
    auto watch = watch_end_requests([&] {
      if (!once.exchange(true)) seen.set_value();
    });
    ASSERT_TRUE(watch.has_value()) << watch.error().text;
    ASSERT_EQ(raise(sig), 0);
    // Blocks until the callback ran for this signal; every signal gets a watch of its own.
    seen.get_future().get();
  }
}

// A watch whose thread cannot start is the error: no watch that would never hear a signal.
TEST(EndRequestWatch, AWatchWhoseThreadCannotStartIsTheError) {
  // While the refusal exists, a thread start fails with out of memory, and watch_end_requests
  // returns that text as its error.
  const ThreadStartRefusal refusal(IoError::out_of_memory());
  auto watch = watch_end_requests([] {});
  ASSERT_FALSE(watch.has_value());
  EXPECT_EQ(watch.error().text, "out of memory");
}

// A signal that came while the tray was still starting, before its watch existed, still ends it.
TEST(EndRequestWatch, ASignalBeforeTheWatchIsNotLost) {
  ASSERT_TRUE(install_console_ctrl_handler([](ConsoleEvent) { return true; }).has_value());
  // The signal is raised before any watch exists, and the new watch must still report it.
  ASSERT_EQ(raise(SIGTERM), 0);
  std::promise<void> seen;
  std::atomic<bool> once{false};
  auto watch = watch_end_requests([&] {
    if (!once.exchange(true)) seen.set_value();
  });
  ASSERT_TRUE(watch.has_value()) << watch.error().text;
  // A guard against hanging the run, not a measured time.
  EXPECT_EQ(seen.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
#endif

// What must run beside the icon (on Linux the watch for a later start's show request) failing to
// start ends the tray app with that error, before any wait and with the icon gone.
TEST(TrayLoopRun, WhatTheIconNeedsNotStartingEndsTheTrayWithTheError) {
  UI_LANGUAGE.store(UI_ENGLISH);
  test::LogCapture log;
  FakeSystem system;
  class NoWatch final : public ForwardingSystem {
   public:
    using ForwardingSystem::ForwardingSystem;
    void wait(std::uint32_t ms) override { inner_.wait(ms); }
    bool end_requested() override { return true; }  // a loop that ran would end at its first turn
    // icon_ready failing stops run_tray_loop before its first wait: no waits, no tray ready line,
    // and the icon is destroyed.
    HostResult icon_ready() override {
      return std::unexpected(HostError::context("spawning the show-request thread", IoError::out_of_memory()));
    }
  } no_watch(system);
  std::atomic<std::uint8_t> stop{0};
  const HostResult result = run_tray_loop(no_watch, Settings{}, stop);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(fmt_host_error(result.error()), "spawning the show-request thread: out of memory");
  EXPECT_TRUE(system.waits.empty());
  EXPECT_EQ(log.count(LogLevel::Info, "tray ready"), 0u);
  EXPECT_NE(std::find(system.journal.begin(), system.journal.end(), "icon removed"), system.journal.end());
}

// A share whose thread cannot start is the error of the start, and its body never runs.
TEST(ShareThreadRun, AThreadThatCannotStartIsTheError) {
  bool ran = false;
  ShareRunner runner = [&](const HostOptions&, std::shared_ptr<HostState>, std::function<void()>) -> HostResult {
    ran = true;
    return {};
  };
  // With the refusal in place, start_share_thread returns the error's text, and the runner never
  // runs.
  const ThreadStartRefusal refusal(IoError::out_of_memory());
  auto started = start_share_thread(runner, HostOptions{}, std::make_shared<HostState>(), [] {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "out of memory");
  EXPECT_FALSE(ran);
}

// The loop woken by the share's end must find the thread finished, or it waits its full time-out.
TEST(ShareThreadRun, FinishedWhenItsEndIsPosted) {
  // known holds the runner back until the test has stored the thread pointer in self, so post can
  // call finished() on it.
  std::promise<void> known;  // the handle is stored before the share posts its end
  std::promise<bool> finished_at_post;
  ShareRunner runner = [&](const HostOptions&, std::shared_ptr<HostState>, std::function<void()> post_ended) -> HostResult {
    known.get_future().get();
    post_ended();
    return {};
  };
  ShareThread* self = nullptr;
  // post records finished() at the moment the share posts its end, and the test expects true
  // already then.
  auto post = [&] { finished_at_post.set_value(self->finished()); };
  auto started = start_share_thread(runner, HostOptions{}, std::make_shared<HostState>(), post);
  ASSERT_TRUE(started.has_value());
  self = started->get();
  known.set_value();
  EXPECT_TRUE(finished_at_post.get_future().get());
  // join afterwards returns the runner's success.
  EXPECT_TRUE((*started)->join().has_value());
}

}  // namespace
}  // namespace glw
