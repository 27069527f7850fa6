// The log's console copy: a console that blocks holds back only the copy; lines that find its
// queue full are counted and the count is written once the console takes lines again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "app/console_echo.hpp"

namespace glw {
namespace {

// A console whose writes wait while it is held, like a pipe nobody reads.
class HeldConsole {
 public:
  void write(std::string_view line) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    text_ += line;
  }
  void wait_for_a_blocked_write() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ > 0; });
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = true;
  int entered_ = 0;
  std::string text_;
};

TEST(ConsoleEcho, ABlockedConsoleDropsAndLaterCountsWhatDidNotFit) {
  constexpr std::size_t capacity = 8;
  HeldConsole console;
  {
    ConsoleEcho echo(capacity, [&](std::string_view line) { console.write(line); });
    echo.push("first\n");
    console.wait_for_a_blocked_write();
    std::string expected = "first\n";
    // The queue fills while the console blocks; every push returns at once.
    for (std::size_t i = 0; i < capacity + 3; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      echo.push(line);
      if (i < capacity) expected += line;
    }
    EXPECT_FALSE(echo.wait_written(std::chrono::steady_clock::now()));
    console.let_go();
    // A hang, not a time limit.
    ASSERT_TRUE(echo.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    expected += "3 log lines dropped: console blocked\n";
    EXPECT_EQ(console.text(), expected);
    echo.push("after\n");
    ASSERT_TRUE(echo.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(console.text(), expected + "after\n");
  }
}

}  // namespace
}  // namespace glw
