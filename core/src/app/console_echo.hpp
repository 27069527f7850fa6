#pragma once
// The log's copy for standard error and the debugger, on a thread of its own behind a bounded
// queue: a console that blocks (a pipe nobody reads, a console window with a selection) then
// holds back only this copy, never the log file or the thread that wrote the line. Lines that
// find the queue full are counted, and the count is written once the console takes lines again.
//
// Nothing allocates while the queue's lock is held, so no thread can die of bad_alloc with it
// held; a dying process still never waits on that lock (try_push, wait_written_if_free).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace glw {

// Where one line goes.
enum ConsoleOutput : std::uint8_t {
  TO_STANDARD_ERROR = 1,
  TO_DEBUGGER = 2,
};

class ConsoleEcho {
 public:
  // `outputs` is a mask of ConsoleOutput.
  using Write = std::function<void(std::string_view line, std::uint8_t outputs)>;
  // `write` runs on the echo's own thread only, and may still run for queued lines after the
  // echo is gone.
  ConsoleEcho(std::size_t capacity, Write write);
  // Lets the thread write what is queued and end; a thread stuck in a write ends with the process.
  ~ConsoleEcho();
  ConsoleEcho(const ConsoleEcho&) = delete;
  ConsoleEcho& operator=(const ConsoleEcho&) = delete;

  // Never waits on the console: a full queue counts the line as dropped.
  void push(std::string_view line, std::uint8_t outputs);
  // The same, but gives up at once (false) when another thread holds the queue's lock.
  bool try_push(std::string_view line, std::uint8_t outputs);
  // Waits until everything pushed before is written, until `deadline` at most; true when it was.
  bool wait_written(std::chrono::steady_clock::time_point deadline);
  // The same without ever waiting on the queue's lock: it only looks while the lock is free.
  bool wait_written_if_free(std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  friend struct ConsoleEchoLock;  // tests hold the lock as a thread that died inside it would
  std::mutex& queue_mutex();

  std::shared_ptr<State> state_;
};

}  // namespace glw
