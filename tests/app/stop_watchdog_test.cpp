// The last resort of a stop, on a clock the test moves: when the bound starts, when it fires and
// what it reports.
#include "app/stop_watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_clock.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using std::chrono::microseconds;

// A watchdog whose report and exit are only written down.
struct Watched {
  test::FakeClock clock;
  std::vector<std::string> reports;
  std::vector<int> exits;
  std::atomic<int> fired{0};
  StopWatchdog watchdog;

  explicit Watched(const std::atomic<std::uint8_t>* flag = nullptr)
      : watchdog(
            StopWatchdogPorts{
                .clock = &clock,
                .running_threads = [] { return std::vector<std::string>{"main", "capture_encode"}; },
                .report = [this](std::string_view line) { reports.emplace_back(line); },
                .exit =
                    [this](int code) {
                      exits.push_back(code);
                      fired.fetch_add(1);
                    },
            },
            flag) {}
};

const std::string STUCK_LINE =
    "still not stopped 10 s after the end was asked for; still running: main, capture_encode; exiting with code 3";

TEST(StopWatchdog, FiresOnceTheBoundHasPassedSinceTheFirstAsk) {
  Watched w;
  EXPECT_FALSE(w.watchdog.look().wait.has_value()) << "nothing to wait for before an ask";
  w.watchdog.ask();
  EXPECT_EQ(w.watchdog.look().wait, microseconds(STOP_BOUND_US));
  w.clock.advance_us(STOP_BOUND_US - 1);
  w.watchdog.ask();  // a later ask moves nothing
  const auto almost = w.watchdog.look();
  EXPECT_FALSE(almost.done);
  EXPECT_EQ(almost.wait, microseconds(1));
  EXPECT_TRUE(w.reports.empty());
  w.clock.advance_us(1);
  EXPECT_TRUE(w.watchdog.look().done);
  EXPECT_EQ(w.reports, std::vector<std::string>{STUCK_LINE});
  EXPECT_EQ(w.exits, std::vector<int>{EXIT_STOP_STUCK});
  w.clock.advance_us(STOP_BOUND_US);
  EXPECT_TRUE(w.watchdog.look().done);
  EXPECT_EQ(w.reports.size(), 1u) << "it fires once";
}

// A stop that ends in order within the bound, however late in it, ends as it always did.
TEST(StopWatchdog, NeverFiresAfterTheOrderlyEnd) {
  const struct Case {
    const char* name;
    bool ask;
    std::uint64_t end_after_us;
  } cases[] = {
      {"ended without an ask", false, 0},
      {"ended at once", true, 0},
      {"ended just inside the bound", true, STOP_BOUND_US - 1},
  };
  for (const auto& c : cases) {
    Watched w;
    if (c.ask) w.watchdog.ask();
    w.clock.advance_us(c.end_after_us);
    (void)w.watchdog.look();
    w.watchdog.end();
    w.clock.advance_us(10 * STOP_BOUND_US);
    EXPECT_TRUE(w.watchdog.look().done) << c.name;
    EXPECT_TRUE(w.reports.empty()) << c.name;
    EXPECT_TRUE(w.exits.empty()) << c.name;
  }
}

// A run's stop flag is looked at now and then; its rise starts the bound as an ask would.
TEST(StopWatchdog, TheRunsStopFlagStartsTheBoundWhenItIsSeenUp) {
  std::atomic<std::uint8_t> stop{0};
  Watched w(&stop);
  EXPECT_EQ(w.watchdog.look().wait, microseconds(STOP_FLAG_LOOK_US));
  w.clock.advance_us(3 * STOP_BOUND_US);  // a long run: nothing is due
  EXPECT_EQ(w.watchdog.look().wait, microseconds(STOP_FLAG_LOOK_US));
  stop.store(1);
  EXPECT_EQ(w.watchdog.look().wait, microseconds(STOP_BOUND_US));
  w.clock.advance_us(STOP_BOUND_US);
  EXPECT_TRUE(w.watchdog.look().done);
  EXPECT_EQ(w.reports, std::vector<std::string>{STUCK_LINE});
}

TEST(StopWatchdog, TheLineNamesEachThreadOnce) {
  const struct Case {
    std::vector<std::string> running;
    const char* names;
  } cases[] = {
      {{}, "no named thread"},
      {{"main"}, "main"},
      {{"main", "http", "capture_encode", "http", "http"}, "main, http (3), capture_encode"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stuck_stop_message(c.running), std::string("still not stopped 10 s after the end was asked for; "
                                                         "still running: ") +
                                                 c.names + "; exiting with code 3");
}

// The thread's body: it waits for an ask and for the clock, and returns at the end or once it
// has fired.
TEST(StopWatchdog, ItsThreadReturnsAtTheOrderlyEndOrOnceItFired) {
  for (const bool stuck : {false, true}) {
    Watched w;
    std::thread thread([&] { w.watchdog.run(); });
    if (stuck) {
      w.clock.advance_us(STOP_BOUND_US);  // the bound counts from the ask, not from here
      w.watchdog.ask();
      w.clock.advance_us(STOP_BOUND_US - 1);
      w.watchdog.ask();  // wakes it: not due yet
      w.clock.advance_us(1);
      w.watchdog.ask();
    } else {
      w.watchdog.ask();
      w.watchdog.end();
    }
    // The fake clock does not wake the thread; an ask or the end does, and a wait is never
    // longer than the bound.
    const bool returned = test::returns_by_itself([&] { thread.join(); }, [&] { w.watchdog.end(); });
    EXPECT_TRUE(returned) << (stuck ? "a stuck stop" : "an orderly end");
    EXPECT_EQ(w.fired.load(), stuck ? 1 : 0);
  }
}

}  // namespace
}  // namespace glw
