#pragma once
// The bounded multi-producer queue between logging threads and the "log" thread.
// try_push never waits; the single consumer sleeps in pop until something arrives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace glw {

// The flusher's side of a one-slot acknowledgement; the writer may answer after the
// flusher stopped waiting, so both hold it.
class FlushReply {
 public:
  void acknowledge() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(std::chrono::microseconds within) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, within, [this] { return done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// How far past the log file's size cap a line may still go.
enum class LineKind {
  Ordinary,  // not past the cap
  Error,     // into the reserve, but for its last part
  Panic,     // the crash report: the whole reserve, and flushed at once
};

// The crash report's steps, which allocate nothing: the writer answers each by counting it.
enum class CrashStep : std::uint8_t {
  None,
  WriteReport,  // write the report the logger's report room holds, then flush
  Flush,        // flush
};

struct LogMsg {
  std::string line;                    // one finished line, line feed included
  std::shared_ptr<FlushReply> flush;   // set for a flush request (line empty)
  bool close = false;                  // the last logger handle is gone: finish and end
  LineKind kind = LineKind::Ordinary;
  CrashStep crash = CrashStep::None;   // set for a step of the crash report (line empty)
};

// Bounded lock-free MPMC array queue (sequence-numbered cells); used with one consumer.
class LogQueue {
 public:
  explicit LogQueue(std::size_t capacity);
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // False when the queue is full; the message is left untouched then.
  bool try_push(LogMsg& msg);
  std::optional<LogMsg> try_pop();
  // Waits without a time-out for the next message.
  LogMsg pop();

 private:
  struct Cell {
    std::atomic<std::uint64_t> seq;
    LogMsg msg;
  };
  std::vector<Cell> cells_;
  std::uint64_t mask_;
  alignas(64) std::atomic<std::uint64_t> enqueue_pos_{0};
  alignas(64) std::atomic<std::uint64_t> dequeue_pos_{0};
  // Waking the consumer. std::atomic::wait is not used: GCC 12's version for targets
  // without futexes (mingw) can lose a wake-up, which left a final flush unanswered.
  alignas(64) std::atomic<std::uint32_t> pushes_{0};
  std::atomic<bool> consumer_sleeping_{false};
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

}  // namespace glw
