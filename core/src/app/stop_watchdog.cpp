/*
 * Bounds how long a requested stop may take. ask starts the StopBound under the mutex and wakes
 * run, which alternates look with a condition-variable wait until the next look time, an ask or
 * the end. look also turns a raised stop flag into an ask; once the bound has passed, it marks
 * itself fired, reports the running threads and exits the process. start_stop_watchdog gives the
 * process one watchdog on its own thread and routes end requests to it.
 */
#include "app/stop_watchdog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/end_request.hpp"
#include "app/log.hpp"
#include "platform/background_thread.hpp"
#include "platform/system.hpp"
#include "platform/threads.hpp"

namespace glw {

std::string stuck_stop_message(const std::vector<std::string>& running) {
  std::vector<std::pair<std::string, std::size_t>> counted;
  for (const auto& name : running) {
    // Counts in order of first appearance, so net, net, capture gives net (2), capture.
    auto it = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == name; });
    if (it == counted.end()) counted.emplace_back(name, 1);
    else ++it->second;
  }
  std::string names;
  for (const auto& [name, count] : counted) {
    if (!names.empty()) names += ", ";
    names += count == 1 ? name : fmt::format("{} ({})", name, count);
  }
  if (names.empty()) names = "no named thread";
  return fmt::format("still not stopped {} s after the end was asked for; still running: {}; exiting with code {}",
                     STOP_BOUND_US / 1'000'000, names, EXIT_STOP_STUCK);
}

StopWatchdog::StopWatchdog(StopWatchdogPorts ports, const std::atomic<std::uint8_t>* stop_flag)
    : ports_(std::move(ports)), stop_flag_(stop_flag) {}

void StopWatchdog::ask() {
  {
    std::lock_guard lock(mutex_);
    bound_.ask(ports_.clock->now_us());
    ++asks_;
  }
  changed_.notify_all();
}

void StopWatchdog::end() {
  {
    std::lock_guard lock(mutex_);
    bound_.end();
  }
  changed_.notify_all();
}

StopWatchdog::Next StopWatchdog::look() {
  {
    std::lock_guard lock(mutex_);
    if (fired_ || bound_.ended()) return {.done = true};
    const std::uint64_t now = ports_.clock->now_us();
    // The flag is polled, not signalled: a rise counts as an ask at the first look after it, at
    // most STOP_FLAG_LOOK_US late.
    if (stop_flag_ != nullptr && stop_flag_->load() != 0) bound_.ask(now);
    const auto fires_at = bound_.fires_at_us();
    if (!fires_at) {
      // With no flag there is nothing to poll, so run waits without a timeout for an ask or the
      // end.
      if (stop_flag_ == nullptr) return {.asks_seen = asks_};
      return {.wait = std::chrono::microseconds(STOP_FLAG_LOOK_US), .asks_seen = asks_};
    }
    if (now < *fires_at) return {.wait = std::chrono::microseconds(*fires_at - now), .asks_seen = asks_};
    // Set under the lock, so any later look returns done and the report and exit happen at most
    // once.
    fired_ = true;
  }
  // Outside the lock: the report takes its time, and nothing here may wait on an ask.
  ports_.report(stuck_stop_message(ports_.running_threads()));
  ports_.exit(EXIT_STOP_STUCK);
  return {.done = true};
}

void StopWatchdog::run() {
  for (;;) {
    const Next next = look();
    if (next.done) return;
    std::unique_lock lock(mutex_);
    // Woken by the end, or by an ask (the first one starts the bound).
    const auto woken = [&] { return bound_.ended() || asks_ != next.asks_seen; };
    // The predicate absorbs spurious wakeups; a wait_for timeout simply leads to the next look.
    if (next.wait) changed_.wait_for(lock, *next.wait, woken);
    else changed_.wait(lock, woken);
  }
}

namespace {

// Made once and never destroyed: its thread may outlive everything else.
std::atomic<StopWatchdog*> PROCESS_WATCHDOG{nullptr};

void ask_the_watchdog() {
  if (StopWatchdog* watchdog = PROCESS_WATCHDOG.load(std::memory_order_acquire)) watchdog->ask();
}

}  // namespace

void start_stop_watchdog(const std::atomic<std::uint8_t>* stop_flag) {
  StopWatchdogPorts ports;
  ports.clock = &system_clock();
  ports.running_threads = running_thread_names;
  ports.report = [](std::string_view line) { (void)log_panic(line); };
  ports.exit = [](int code) { exit_process_now(code); };
  // Never deleted once its thread runs, because the thread and later asks keep using it.
  auto* watchdog = new StopWatchdog(std::move(ports), stop_flag);
  if (auto started = start_background_thread([watchdog] {
        set_current_thread_name("stop_watchdog");
        watchdog->run();
      });
      !started) {
    GLW_WARN("no bound on the stop: {}", started.error().text);
    delete watchdog;
    return;
  }
  // Published only after the thread has started, with release so that ask_the_watchdog sees a
  // fully built object. Asks before this find null and do nothing.
  PROCESS_WATCHDOG.store(watchdog, std::memory_order_release);
  listen_for_end_requests(ask_the_watchdog);
}

void end_stop_watchdog() {
  if (StopWatchdog* watchdog = PROCESS_WATCHDOG.load(std::memory_order_acquire)) watchdog->end();
}

}  // namespace glw
