// The log's console copy: a console that blocks holds back only the copy; lines that find its
// queue full are counted and the count is written once the console takes lines again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/console_echo.hpp"
#include "support/hang_guard.hpp"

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
    ConsoleEcho echo(capacity, [&](std::string_view line, std::uint8_t) { console.write(line); });
    echo.push("first\n", TO_STANDARD_ERROR);
    console.wait_for_a_blocked_write();
    std::string expected = "first\n";
    // The queue fills while the console blocks; every push returns at once.
    for (std::size_t i = 0; i < capacity + 3; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      echo.push(line, TO_STANDARD_ERROR);
      if (i < capacity) expected += line;
    }
    EXPECT_FALSE(echo.wait_written(std::chrono::steady_clock::now()));
    console.let_go();
    // A hang, not a time limit.
    ASSERT_TRUE(echo.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    expected += "3 log lines dropped: console blocked\n";
    EXPECT_EQ(console.text(), expected);
    echo.push("after\n", TO_STANDARD_ERROR);
    ASSERT_TRUE(echo.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(console.text(), expected + "after\n");
  }
}

// Each line goes where its pusher said: the invite's full link, say, to standard error only.
TEST(ConsoleEcho, EachLineGoesToTheOutputsItWasPushedFor) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint8_t>> written;
  {
    ConsoleEcho echo(8, [&](std::string_view line, std::uint8_t outputs) {
      std::lock_guard lock(mutex);
      written.emplace_back(line, outputs);
    });
    echo.push("both\n", TO_STANDARD_ERROR | TO_DEBUGGER);
    echo.push("console\n", TO_STANDARD_ERROR);
    EXPECT_TRUE(echo.try_push("debugger\n", TO_DEBUGGER));
    ASSERT_TRUE(echo.wait_written(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  }
  std::lock_guard lock(mutex);
  const std::vector<std::pair<std::string, std::uint8_t>> expected = {
      {"both\n", TO_STANDARD_ERROR | TO_DEBUGGER}, {"console\n", TO_STANDARD_ERROR}, {"debugger\n", TO_DEBUGGER}};
  EXPECT_EQ(written, expected);
}

}  // namespace

// Holds the echo's lock the way a thread that died inside it would.
struct ConsoleEchoLock {
  static std::mutex& of(ConsoleEcho& echo) { return echo.queue_mutex(); }
};

namespace {

// With the lock taken and never given back, the calls a dying process makes return at once
// (try_push) or by their deadline (wait_written_if_free) instead of waiting for it. Once the
// lock is free they get through; the echo's own thread may still take it for a moment (a
// mutex may hand itself to a thread that waited for it), so try_push is offered until it does.
TEST(ConsoleEcho, TheDyingProcessesCallsNeverWaitOnAHeldLock) {
  ConsoleEcho echo(8, [](std::string_view, std::uint8_t) {});
  std::mutex& lock = ConsoleEchoLock::of(echo);
  lock.lock();
  EXPECT_FALSE(echo.try_push("panic\n", TO_STANDARD_ERROR));
  EXPECT_FALSE(echo.wait_written_if_free(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  lock.unlock();
  const auto give_up = std::chrono::steady_clock::now() + test::HANG_GUARD;
  bool pushed = false;
  while (!(pushed = echo.try_push("after\n", TO_STANDARD_ERROR)) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_TRUE(pushed) << "try_push never got the free lock";
  EXPECT_TRUE(echo.wait_written_if_free(std::chrono::steady_clock::now() + test::HANG_GUARD));
}

}  // namespace
}  // namespace glw
