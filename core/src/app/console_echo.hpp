#pragma once
// The log's copy for standard error and the debugger, on a thread of its own behind a bounded
// queue: a console that blocks (a pipe nobody reads, a console window with a selection) then
// holds back only this copy, never the log file. Lines that find the queue full are counted,
// and the count is written once the console takes lines again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace glw {

class ConsoleEcho {
 public:
  using Write = std::function<void(std::string_view)>;
  // `write` runs on the echo's own thread only, and may still run for queued lines after the
  // echo is gone.
  ConsoleEcho(std::size_t capacity, Write write);
  // Lets the thread write what is queued and end; a thread stuck in a write ends with the process.
  ~ConsoleEcho();
  ConsoleEcho(const ConsoleEcho&) = delete;
  ConsoleEcho& operator=(const ConsoleEcho&) = delete;

  // Never waits: a full queue counts the line as dropped.
  void push(std::string_view line);
  // Waits until everything pushed before is written, until `deadline` at most; true when it was.
  bool wait_written(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace glw
