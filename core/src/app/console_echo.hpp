#pragma once
// The log's copy for standard error and the debugger, on a thread of its own behind a bounded
// queue: a console that blocks (a pipe nobody reads, a console window with a selection) then
// holds back only this copy, never the log file or the thread that wrote the line. A line that
// finds the queue full, or does not get the queue's lock in time, is dropped and counted, and the
// count is written once the console takes lines again. A line whose write fails is counted too
// (failed_writes), for a place other than the failing console to report.
//
// Nothing allocates while the queue's lock is held, so no thread can die of bad_alloc with it
// held, and nobody waits for that lock without a bound: a thread that stopped inside it (a crash
// on that very thread) costs each line a bounded wait, and once a crash report is on its way
// (hurry) only a few milliseconds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "platform/clock.hpp"

namespace glw {

// Where one line goes.
enum ConsoleOutput : std::uint8_t {
  TO_STANDARD_ERROR = 1,
  TO_DEBUGGER = 2,
};

class ConsoleEcho {
 public:
  // `outputs` is a mask of ConsoleOutput; an error means the line did not reach standard error.
  using Write = std::function<IoResult<void>(std::string_view line, std::uint8_t outputs)>;

  // How long a line waits for the queue's lock. Its holders keep it for a few instructions, so
  // only a thread stopped inside it keeps it longer: in the ordinary run a line gives up after
  // LOCK_WAIT; once a crash report is on its way, after HURRIED_LOCK_WAIT, and not past the time
  // given to hurry() for all of them. The report itself always gets REPORT_LOCK_WAIT.
  static constexpr std::chrono::milliseconds LOCK_WAIT{1000};
  static constexpr std::chrono::milliseconds HURRIED_LOCK_WAIT{5};
  static constexpr std::chrono::milliseconds REPORT_LOCK_WAIT{100};
  // A crash report up to this size is queued without allocating, in room set aside at the start.
  static constexpr std::size_t REPORT_ROOM = 64 * 1024;

  // `write` runs on the echo's own thread only, and may still run for queued lines after the
  // echo is gone. The waits are measured on `clock`.
  ConsoleEcho(std::size_t capacity, Write write, Clock& clock = system_clock());
  // Lets the thread write what is queued and end; a thread stuck in a write ends with the process.
  ~ConsoleEcho();
  ConsoleEcho(const ConsoleEcho&) = delete;
  ConsoleEcho& operator=(const ConsoleEcho&) = delete;

  // Queues a copy of `line`; never waits on the console itself. False when the line was dropped
  // (and counted): the queue was full, or its lock did not come in time.
  bool push(std::string_view line, std::uint8_t outputs);
  // The crash report: like push, but its wait for the lock is REPORT_LOCK_WAIT however hurried
  // the echo is, it may take the queue's last slot, which ordinary lines leave free for it, and
  // it allocates nothing (up to REPORT_ROOM bytes, one report at a time).
  bool push_report(std::string_view line, std::uint8_t outputs);
  // A crash report is on its way: from now on a line waits for the lock HURRIED_LOCK_WAIT at
  // most, and none past `all_lines` from now. A line already waiting gives up as soon.
  void hurry(std::chrono::microseconds all_lines);
  // Waits until everything queued before is written, or counted as dropped, for `within` at
  // most; never waits on the queue's lock, only looks while it is free. True when it was.
  bool wait_written(std::chrono::microseconds within);

  // Lines whose write to standard error failed so far.
  std::uint64_t failed_writes() const;
  // The error of the first of them; empty while there was none.
  std::string first_failure() const;

  struct State;

 private:
  friend struct ConsoleEchoAccess;  // tests hold the lock as a thread that died inside it would
  std::mutex& queue_mutex();
  bool hurried() const;

  std::shared_ptr<State> state_;
};

}  // namespace glw
