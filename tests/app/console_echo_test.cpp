// The log's console copy: a console that blocks holds back only the copy; lines that find its
// queue full or cannot get its lock in time are counted and the count is written once the
// console takes lines again; a write that fails is counted for others to report.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/console_echo.hpp"
#include "support/console_echo_access.hpp"
#include "support/fake_clock.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

// A console whose writes wait while it is held, like a pipe nobody reads.
class HeldConsole {
 public:
  IoResult<void> write(std::string_view line) {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    text_ += line;
    return {};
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

// The queue fills while the console blocks and every push returns at once; the crash report
// still finds the slot kept for it.
TEST(ConsoleEcho, ABlockedConsoleDropsAndLaterCountsWhatDidNotFit) {
  constexpr std::size_t capacity = 8;
  HeldConsole console;
  {
    ConsoleEcho echo(capacity, [&](std::string_view line, std::uint8_t) { return console.write(line); });
    EXPECT_TRUE(echo.push("first\n", TO_STANDARD_ERROR));
    console.wait_for_a_blocked_write();
    std::string expected = "first\n";
    for (std::size_t i = 0; i < capacity + 3; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      EXPECT_EQ(echo.push(line, TO_STANDARD_ERROR), i < capacity) << i;
      if (i < capacity) expected += line;
    }
    EXPECT_TRUE(echo.push_report("panic: boom\n", TO_STANDARD_ERROR));
    expected += "panic: boom\n";
    EXPECT_FALSE(echo.wait_written(std::chrono::microseconds(0)));
    console.let_go();
    // A hang, not a time limit.
    ASSERT_TRUE(echo.wait_written(test::HANG_GUARD));
    expected += "3 log lines dropped: console blocked\n";
    EXPECT_EQ(console.text(), expected);
    echo.push("after\n", TO_STANDARD_ERROR);
    ASSERT_TRUE(echo.wait_written(test::HANG_GUARD));
    EXPECT_EQ(console.text(), expected + "after\n");
  }
}

// Each line goes where its pusher said: the invite's full link, say, to standard error only.
TEST(ConsoleEcho, EachLineGoesToTheOutputsItWasPushedFor) {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint8_t>> written;
  {
    ConsoleEcho echo(8, [&](std::string_view line, std::uint8_t outputs) -> IoResult<void> {
      std::lock_guard lock(mutex);
      written.emplace_back(line, outputs);
      return {};
    });
    echo.push("both\n", TO_STANDARD_ERROR | TO_DEBUGGER);
    echo.push("console\n", TO_STANDARD_ERROR);
    echo.push("debugger\n", TO_DEBUGGER);
    ASSERT_TRUE(echo.wait_written(test::HANG_GUARD));
  }
  std::lock_guard lock(mutex);
  const std::vector<std::pair<std::string, std::uint8_t>> expected = {
      {"both\n", TO_STANDARD_ERROR | TO_DEBUGGER}, {"console\n", TO_STANDARD_ERROR}, {"debugger\n", TO_DEBUGGER}};
  EXPECT_EQ(written, expected);
}

// With the lock taken and never given back, a line waits for it only its bound on the echo's
// clock (which moves only here), then gives up and is counted; the wait for the lines to be
// written never waits on the lock. Once a crash report is on its way a line waits only briefly,
// the report a little longer. Once the lock is free, the count is written.
TEST(ConsoleEcho, ALineThatCannotGetTheLockGivesUpAfterItsWaitAndIsCounted) {
  test::FakeClock clock;
  test::CollectedConsole console;
  ConsoleEcho echo(8, console.writer(), clock);
  test::HeldConsoleLock held(echo);
  // Runs `call`, moving the clock on by `step` at a time until it returns; false when it never
  // did (a hang, not a time limit). `moved` is how far the clock had to go.
  const auto returns_as_the_clock_moves = [&](std::chrono::microseconds step, std::function<bool()> call,
                                              std::chrono::microseconds& moved) {
    const std::uint64_t start = clock.now_us();
    auto done = std::async(std::launch::async, std::move(call));
    const auto give_up = std::chrono::steady_clock::now() + test::HANG_GUARD;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
      clock.advance_us(static_cast<std::uint64_t>(step.count()));
    const bool returned = done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!returned) held.let_go();
    EXPECT_FALSE(done.get());
    moved = std::chrono::microseconds(clock.now_us() - start);
    return returned;
  };
  struct Case {
    const char* what;
    bool hurried;
    std::chrono::microseconds wait;
    std::function<bool()> push;
  } cases[] = {
      {"a line", false, ConsoleEcho::LOCK_WAIT, [&] { return echo.push("line\n", TO_STANDARD_ERROR); }},
      {"a line once hurried", true, ConsoleEcho::HURRIED_LOCK_WAIT,
       [&] { return echo.push("hurried\n", TO_STANDARD_ERROR); }},
      {"the crash report", true, ConsoleEcho::REPORT_LOCK_WAIT,
       [&] { return echo.push_report("panic\n", TO_STANDARD_ERROR); }},
      {"the wait for the lines to be written", true, std::chrono::milliseconds(20),
       [&] { return echo.wait_written(std::chrono::milliseconds(20)); }},
  };
  for (auto& c : cases) {
    if (c.hurried) echo.hurry(std::chrono::hours(1));
    std::chrono::microseconds moved{0};
    ASSERT_TRUE(returns_as_the_clock_moves(c.wait, c.push, moved)) << c.what << " waited on the held lock";
    EXPECT_GE(moved, c.wait) << c.what << " gave up before its wait";
  }
  held.let_go();
  bool written = false;
  EXPECT_TRUE(test::returns_by_itself([&] { written = echo.wait_written(std::chrono::hours(1)); },
                                      [&] { clock.advance_us(3'600'000'000); }));
  EXPECT_TRUE(written);
  EXPECT_EQ(console.text(), "3 log lines dropped: console blocked\n");
}

// A write that fails drops its line; the echo goes on, counts it and keeps the first error.
TEST(ConsoleEcho, AWriteThatFailsIsCountedWithTheFirstError) {
  test::CollectedConsole shown;
  const ConsoleEcho::Write shown_write = shown.writer();
  int failures = 0;
  ConsoleEcho echo(8, [&](std::string_view line, std::uint8_t outputs) -> IoResult<void> {
    if (line.starts_with("lost")) return std::unexpected(IoError::other("disk full " + std::to_string(++failures)));
    return shown_write(line, outputs);
  });
  EXPECT_EQ(echo.failed_writes(), 0u);
  EXPECT_EQ(echo.first_failure(), "");
  for (const char* line : {"lost 1\n", "kept 1\n", "lost 2\n", "kept 2\n"}) echo.push(line, TO_STANDARD_ERROR);
  ASSERT_TRUE(echo.wait_written(test::HANG_GUARD));
  EXPECT_EQ(shown.text(), "kept 1\nkept 2\n");
  EXPECT_EQ(echo.failed_writes(), 2u);
  EXPECT_EQ(echo.first_failure(), "disk full 1");
}

}  // namespace
}  // namespace glw
