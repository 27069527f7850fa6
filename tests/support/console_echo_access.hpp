#pragma once
// Reaches into the log's console copy as only a test should: its queue's lock, held the way a
// thread that stopped inside it would hold it, and whether a crash report has hurried it; and a
// console that keeps what it is given.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/console_echo.hpp"

namespace glw {

struct ConsoleEchoAccess {
  static std::mutex& lock_of(ConsoleEcho& echo) { return echo.queue_mutex(); }
  static bool hurried(const ConsoleEcho& echo) { return echo.hurried(); }
};

namespace test {

// Takes the echo's lock on a thread of its own (a mutex is given back by the thread that took
// it) and keeps it until let go, at the latest when this goes.
class HeldConsoleLock {
 public:
  explicit HeldConsoleLock(ConsoleEcho& echo)
      : holder_([this, &lock = ConsoleEchoAccess::lock_of(echo)] {
          lock.lock();
          std::unique_lock g(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(g, [&] { return let_go_; });
          lock.unlock();
        }) {
    std::unique_lock g(mutex_);
    changed_.wait(g, [&] { return held_; });
  }
  ~HeldConsoleLock() {
    let_go();
    holder_.join();
  }
  HeldConsoleLock(const HeldConsoleLock&) = delete;
  HeldConsoleLock& operator=(const HeldConsoleLock&) = delete;

  void let_go() {
    std::lock_guard g(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool let_go_ = false;
  std::thread holder_;
};

// A console that shows every line it is given, in order.
class CollectedConsole {
 public:
  ConsoleEcho::Write writer() {
    return [this](std::string_view line, std::uint8_t) -> IoResult<void> {
      std::lock_guard lock(mutex_);
      text_ += line;
      return {};
    };
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

}  // namespace test
}  // namespace glw
