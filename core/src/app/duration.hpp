#pragma once
// The body of the "duration" thread (--duration): sleep, log, raise the stop flag.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace glw {

// The run a --duration timer ends. The timer is detached and may wake while main is already
// writing the program's last line ("done" or its error): once `finish` has returned, the timer
// neither logs nor raises the flag, so nothing follows that line.
class TimedRun {
 public:
  void finish();
  // Calls `reached` unless the run is finished; false when it was.
  bool unless_finished(const std::function<void()>& reached);

 private:
  std::mutex lock_;
  bool finished_ = false;
};

// Sleeps `seconds` whole seconds through `sleep` (in slices short enough never to
// overflow a clock's tick count); then, unless `run` has finished, logs
// "--duration of {} s reached; stopping" and sets `stop`.
void run_duration_timer(std::atomic<std::uint8_t>& stop, std::uint64_t seconds,
                        const std::function<void(std::chrono::seconds)>& sleep, TimedRun& run);

// Starts the detached "duration" thread for the process's run; a failure is logged as
// "no --duration timer: {}".
void start_duration_thread(std::atomic<std::uint8_t>& stop, std::uint64_t seconds);
// main, before its last line: a timer that wakes later says nothing.
void finish_timed_run();

}  // namespace glw
