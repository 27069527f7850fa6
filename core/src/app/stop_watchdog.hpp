#pragma once
// The last resort of a stop. Once the program is asked to end (an end signal, --duration, the
// tray's Quit, the viewer's window closed), it has STOP_BOUND_US to end in order. A thread stuck
// inside a call that nothing can interrupt (an X server that another client holds grabbed, a
// stopped server, a library that never returns) would otherwise keep the process for good: past
// the bound one line names the threads still running, the log is flushed and the process exits
// with EXIT_STOP_STUCK. A stop that ends within the bound ends as it always did.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace glw {

inline constexpr std::uint64_t STOP_BOUND_US = 10'000'000;
inline constexpr int EXIT_STOP_STUCK = 3;
// How often the run's stop flag is looked at while nothing else wakes the watchdog: the run's own
// threads poll it with waits of this order.
inline constexpr std::uint64_t STOP_FLAG_LOOK_US = 250'000;

// When the bound starts and when it fires, on the times it is given.
class StopBound {
 public:
  // The first ask starts the bound; later ones change nothing.
  void ask(std::uint64_t now_us) {
    if (!asked_us_) asked_us_ = now_us;
  }
  // The orderly end: the bound never fires after it.
  void end() { ended_ = true; }
  bool asked() const { return asked_us_.has_value(); }
  bool ended() const { return ended_; }
  // When it fires: never before an ask, nor after the end.
  std::optional<std::uint64_t> fires_at_us() const {
    if (ended_ || !asked_us_) return std::nullopt;
    return *asked_us_ + STOP_BOUND_US;
  }

 private:
  std::optional<std::uint64_t> asked_us_;
  bool ended_ = false;
};

// The line logged when the bound fires, naming the threads still running (one name that several
// threads share once, with their count).
std::string stuck_stop_message(const std::vector<std::string>& running);

struct StopWatchdogPorts {
  Clock* clock = nullptr;
  std::function<std::vector<std::string>()> running_threads;
  std::function<void(std::string_view line)> report;  // logs the line and flushes the log
  std::function<void(int code)> exit;                 // in the program it never returns
};

class StopWatchdog {
 public:
  // `stop_flag`: the run's stop flag, whose rise asks for the end too; none for the tray app,
  // which reads none.
  explicit StopWatchdog(StopWatchdogPorts ports, const std::atomic<std::uint8_t>* stop_flag = nullptr);

  // Any thread but a signal handler. Every ask also has the watchdog look again at once.
  void ask();
  void end();
  // One look: an ask when the stop flag has risen, the report and the exit once the bound has
  // passed. What comes next: the longest wait before the next look (none: wait for an ask or the
  // end), or nothing more to do (ended or fired).
  struct Next {
    bool done = false;
    std::optional<std::chrono::microseconds> wait;
    std::uint64_t asks_seen = 0;  // a later ask ends the wait early
  };
  Next look();
  // The watchdog thread's body: looks and waits (an ask or the end wakes it) until done.
  void run();

 private:
  StopWatchdogPorts ports_;
  const std::atomic<std::uint8_t>* stop_flag_;
  std::mutex mutex_;
  std::condition_variable changed_;
  StopBound bound_;
  std::uint64_t asks_ = 0;
  bool fired_ = false;
};

// The process's watchdog on a thread of its own, `stop_flag` as above; from then on
// ask_process_end (app/end_request.hpp) starts its bound.
void start_stop_watchdog(const std::atomic<std::uint8_t>* stop_flag);
// The orderly end has come: the watchdog stands down.
void end_stop_watchdog();

}  // namespace glw
