/*
 * Runs the --duration timer: sleeps the given seconds in day-long slices, then, under the
 * TimedRun's lock, logs and raises the stop flag unless finish() came first. Because finish takes
 * the same lock, once it returns the timer can no longer log or raise the flag.
 */
#include "app/duration.hpp"

#include <algorithm>
#include <thread>

#include "app/log.hpp"
#include "platform/background_thread.hpp"
#include "platform/threads.hpp"

namespace glw {
namespace {

// A day per slice: sleep_for converts to nanoseconds, and 2^64 s would wrap to nothing.
inline constexpr std::uint64_t DURATION_SLICE_S = 86400;

// The detached timer may outlive main: never destroyed.
TimedRun& process_run() {
  static auto* run = new TimedRun();
  return *run;
}

}  // namespace

void TimedRun::finish() {
  const std::lock_guard hold(lock_);
  finished_ = true;
}

bool TimedRun::unless_finished(const std::function<void()>& reached) {
  // The lock stays held while `reached` runs, so a finish() that arrives mid-log waits until the
  // log line and flag are done.
  const std::lock_guard hold(lock_);
  if (finished_) return false;
  reached();
  return true;
}

void run_duration_timer(std::atomic<std::uint8_t>& stop, std::uint64_t seconds,
                        const std::function<void(std::chrono::seconds)>& sleep, TimedRun& run) {
  // For example, 200000 s sleeps 86400, 86400, then 27200 s, while zero seconds skips the loop and
  // stops at once.
  for (std::uint64_t left = seconds; left > 0;) {
    const std::uint64_t slice = std::min(left, DURATION_SLICE_S);
    sleep(std::chrono::seconds(static_cast<std::int64_t>(slice)));
    left -= slice;
  }
  run.unless_finished([&] {
    GLW_INFO("--duration of {} s reached; stopping", seconds);
    stop.store(1);
  });
}

void start_duration_thread(std::atomic<std::uint8_t>& stop, std::uint64_t seconds) {
  TimedRun& run = process_run();
  if (auto started = start_background_thread([&stop, &run, seconds] {
        set_current_thread_name("duration");
        run_duration_timer(stop, seconds, [](std::chrono::seconds s) { std::this_thread::sleep_for(s); }, run);
      });
      !started)
    GLW_WARN("no --duration timer: {}", started.error().text);
}

void finish_timed_run() { process_run().finish(); }

}  // namespace glw
