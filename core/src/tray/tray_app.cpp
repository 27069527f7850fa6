/*
 * Connects the tray loop to the real system. SystemTray implements TraySystem by forwarding each
 * call to a platform function, and ShareThreadHandle runs one share on its own thread.
 * run_tray_app builds the SystemTray, starts the end-signal watch and then hands control to
 * run_tray_loop, which calls icon_ready to start the show-request watch once the icon exists. The
 * share thread stores its result, raises done_ with release ordering and then posts the icon's
 * share-ended notice. A loop that sees finished() can therefore join at once and read the result.
 */
#include "tray/tray_app.hpp"

#include <thread>

#include "platform/app_window.hpp"
#include "platform/clipboard.hpp"
#include "platform/console.hpp"
#include "platform/show_request_watch.hpp"
#include "platform/system.hpp"
#include "platform/thread_start.hpp"
#include "platform/threads.hpp"
#include "platform/tray_icon.hpp"
#include "tray/settings_window.hpp"
#include "tray/tray_loop.hpp"
#include "tray/tray_panel.hpp"

namespace glw {
namespace {

class ShareThreadHandle final : public ShareThread {
 public:
  ShareThreadHandle() = default;
  // Joining here means dropping an unfinished handle blocks until the runner returns, so the stop
  // flag has to be raised first, as run_tray_loop does before it joins.
  ~ShareThreadHandle() override {
    if (thread_.joinable()) thread_.join();
  }
  bool finished() const override { return done_.load(std::memory_order_acquire); }
  // After the first call the thread is no longer joinable, so a later call returns the same stored
  // result without blocking.
  HostResult join() override {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  std::expected<void, std::string> start(ShareRunner runner, HostOptions options, std::shared_ptr<HostState> state,
                                         std::function<void()> post) {
    // The lambda captures this, so the handle must outlive the thread; the destructor's join keeps
    // that true.
    auto started = start_thread([this, runner = std::move(runner), options = std::move(options),
                                 state = std::move(state), post = std::move(post)]() mutable {
      set_current_thread_name("share");
      // The end is posted here, once the thread counts as finished, so the loop it wakes
      // joins it at once instead of at its next time-out.
      HostResult result = runner(options, std::move(state), [] {});
      result_ = std::move(result);
      done_.store(true, std::memory_order_release);
      if (post) post();
    });
    // If spawning fails, thread_ stays empty and the destructor has nothing to join.
    if (!started) return std::unexpected(std::move(started.error().text));
    thread_ = std::move(*started);
    return {};
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  HostResult result_;  // written by the thread before done_, read after join
};

class SystemTray final : public TraySystem {
 public:
  // instance_ is a reference, so the SingleInstance must outlive this object.
  SystemTray(ShareRunner share, SingleInstance& instance) : share_(std::move(share)), instance_(instance) {}
  // Without the watch an end signal (the session ending) would never end the tray app.
  HostResult watch_for_end() {
    // The callback runs on the watch's thread. It only sets the atomic flag and wakes the message
    // wait, and the main thread acts on the flag in tray_wait_ms and tray_turn.
    auto watch = watch_end_requests([this] {
      end_requested_.store(true);
      wake_window_messages();
    });
    if (!watch) return std::unexpected(HostError::context("spawning the end-signal thread", std::move(watch.error())));
    end_watch_ = std::move(*watch);
    return {};
  }
  bool end_requested() override { return end_requested_.load(); }
  Clock& clock() override { return system_clock(); }
  std::expected<std::unique_ptr<TrayIcon>, WindowsError> create_icon(std::string_view tooltip) override {
    return create_tray_icon(tooltip);
  }
  // Starts watching for a later start's show request once the icon's window exists.
  HostResult icon_ready() override {
    auto watch = watch_show_requests(instance_);
    if (!watch)
      return std::unexpected(HostError::context("spawning the show-request thread", std::move(watch.error())));
    show_watch_ = std::move(*watch);
    return {};
  }
  void wait(std::uint32_t timeout_ms) override { wait_window_messages(timeout_ms); }
  void pump() override { pump_window_messages(); }
  std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_panel() override { return create_tray_popup(); }
  std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings(const Settings& settings) override {
    return open_settings_window(settings);
  }
  std::expected<void, WindowsError> set_clipboard(std::string_view text) override { return set_clipboard_text(text); }
  std::expected<std::unique_ptr<ShareThread>, std::string> start_share(const HostOptions& options,
                                                                      std::shared_ptr<HostState> state, TrayIcon& icon) override {
    // The icon's share-ended poster becomes post_ended, so the thread's end wakes the loop's wait.
    return start_share_thread(share_, options, std::move(state), icon.share_ended_poster());
  }
  std::optional<std::string> env(const char* name) override { return env_var(name); }

 private:
  ShareRunner share_;
  SingleInstance& instance_;
  std::atomic<bool> end_requested_{false};
  std::unique_ptr<EndRequestWatch> end_watch_;  // after the flag: its thread stops before the flag goes
  std::unique_ptr<ShowRequestWatch> show_watch_;  // last: its thread stops first
};

}  // namespace

std::expected<std::unique_ptr<ShareThread>, std::string> start_share_thread(ShareRunner share, HostOptions options,
                                                                           std::shared_ptr<HostState> state,
                                                                           std::function<void()> post_ended) {
  auto handle = std::make_unique<ShareThreadHandle>();
  if (auto started = handle->start(std::move(share), std::move(options), std::move(state), std::move(post_ended)); !started)
    return std::unexpected(started.error());
  return handle;
}

HostResult run_tray_app(const Settings& settings, SingleInstance& instance, std::atomic<std::uint8_t>& share_stop,
                        ShareRunner share) {
  // Members are destroyed in reverse order when this object goes out of scope: the show-request
  // watch first, then the end watch, then the flag those watches write.
  SystemTray system(std::move(share), instance);
  if (auto watching_for_end = system.watch_for_end(); !watching_for_end) return watching_for_end;
  return run_tray_loop(system, settings, share_stop);
}

}  // namespace glw
