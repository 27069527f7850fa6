#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/console_ctrl.hpp"
#include "app/duration.hpp"
#include "app/process_flags.hpp"
#include "platform/single_instance.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

TEST(DurationTimer, SleepsTheWholeTimeInSlicesThenRaisesTheFlag) {
  struct Case {
    std::uint64_t seconds, slices;
  } cases[] = {{0, 0}, {2, 1}, {86400, 1}, {86401, 2}, {10 * 86400 + 5, 11}};
  for (const auto& c : cases) {
    std::atomic<std::uint8_t> stop{0};
    std::uint64_t total = 0, slices = 0;
    TimedRun run;
    run_duration_timer(
        stop, c.seconds,
        [&](std::chrono::seconds s) {
          EXPECT_EQ(stop.load(), 0);
          EXPECT_GT(s.count(), 0);
          total += static_cast<std::uint64_t>(s.count());
          ++slices;
        },
        run);
    EXPECT_EQ(total, c.seconds);
    EXPECT_EQ(slices, c.slices);
    EXPECT_EQ(stop.load(), 1);
  }
}

TEST(DurationTimer, HugeValuesSleepInsteadOfStoppingAtOnce) {
  struct Enough {};
  std::atomic<std::uint8_t> stop{0};
  std::vector<std::chrono::seconds> slices;
  TimedRun run;
  try {
    run_duration_timer(
        stop, 18446744073709551615ull,
        [&](std::chrono::seconds s) {
          slices.push_back(s);
          if (slices.size() == 3) throw Enough{};  // years of slices follow; three tell enough
        },
        run);
  } catch (const Enough&) {
  }
  ASSERT_EQ(slices.size(), 3u);
  for (auto s : slices) EXPECT_EQ(s, std::chrono::seconds(86400));
  EXPECT_EQ(stop.load(), 0);
}

// A run that ended on its own (an error) while the timer slept: the timer wakes to nothing, so
// the program's last line stays last.
TEST(DurationTimer, ARunThatFinishedWhileItSleptIsNeitherStoppedNorLoggedAbout) {
  std::atomic<std::uint8_t> stop{0};
  TimedRun run;
  run_duration_timer(stop, 2, [&](std::chrono::seconds) { run.finish(); }, run);
  EXPECT_EQ(stop.load(), 0);
  EXPECT_FALSE(run.unless_finished([] { ADD_FAILURE() << "called after the run finished"; }));
}

TEST(ConsoleCtrl, InterruptRaisesTheStopFlagAndReturnsAtOnce) {
  for (auto event : {ConsoleEvent::Interrupt, ConsoleEvent::Terminate}) {
    std::atomic<std::uint8_t> stop{0};
    std::atomic<bool> ended{false};
    // A bound this long would hang the test if the handler waited for the end.
    EXPECT_TRUE(handle_console_event(event, stop, ended, std::chrono::hours(1)));
    EXPECT_EQ(stop.load(), 1);
  }
}

TEST(ConsoleCtrl, ClosingWaitsForTheOrderlyEnd) {
  for (auto event : {ConsoleEvent::Close, ConsoleEvent::Logoff, ConsoleEvent::Shutdown}) {
    std::atomic<std::uint8_t> stop{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> returned{false};
    std::thread handler([&] {
      EXPECT_TRUE(handle_console_event(event, stop, ended, std::chrono::hours(1)));
      returned.store(true);
    });
    while (stop.load() == 0) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(returned.load());  // main has not finished yet
    ended.store(true);
    handler.join();
    EXPECT_TRUE(returned.load());
  }
}

TEST(ConsoleCtrl, ClosingGivesUpWaitingAfterTheBound) {
  std::atomic<std::uint8_t> stop{0};
  std::atomic<bool> ended{false};
  EXPECT_TRUE(handle_console_event(ConsoleEvent::Close, stop, ended, 0ms));
  EXPECT_EQ(stop.load(), 1);
}

TEST(UiLanguage, FixedChoicesIgnoreTheSystem) {
  EXPECT_EQ(ui_language_for(LanguageChoice::English), UI_ENGLISH);
  EXPECT_EQ(ui_language_for(LanguageChoice::Chinese), UI_CHINESE);
}

// Run by CTest twice more with LC_ALL set and GLW_EXPECT_UI naming the expected language.
TEST(UiLanguage, FollowsTheSystemLanguage) {
  const char* expected = std::getenv("GLW_EXPECT_UI");
  if (expected == nullptr) GTEST_SKIP() << "run with GLW_EXPECT_UI and LC_ALL set";
  EXPECT_EQ(ui_language_for(LanguageChoice::FollowWindows), std::string(expected) == "zh" ? UI_CHINESE : UI_ENGLISH);
}

#ifndef _WIN32
TEST(UiLanguage, LinuxReadsTheFirstLocaleVariableThatIsSet) {
  struct Case {
    const char *all, *messages, *lang;
    std::uint8_t expected;
  } cases[] = {
      {"zh_CN.UTF-8", "en_US.UTF-8", "", UI_CHINESE},
      {"zh_TW.UTF-8", "", "", UI_CHINESE},
      {"", "zh_CN.UTF-8", "en_GB.UTF-8", UI_CHINESE},
      {"", "", "zh_HK.UTF-8", UI_CHINESE},
      {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", UI_ENGLISH},
      {"", "", "C.UTF-8", UI_ENGLISH},
      {"", "", "", UI_ENGLISH},
      {"", "", "ZH_CN", UI_ENGLISH},
  };
  for (const auto& c : cases) {
    const std::pair<const char*, const char*> vars[] = {{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}};
    for (const auto& [name, value] : vars) {
      if (*value != '\0') test::set_env(name, value);
      else test::unset_env(name);
    }
    EXPECT_EQ(ui_language_for(LanguageChoice::FollowWindows), c.expected) << c.all << "|" << c.messages << "|" << c.lang;
  }
  test::unset_env("LC_ALL");
  test::unset_env("LC_MESSAGES");
  test::unset_env("LANG");
}
#endif

TEST(SingleInstance, OnlyTheFirstHolderGetsTheLock) {
  const std::string name = "Local\\glintway.test." + std::to_string(std::rand());
  auto first = acquire_single_instance(name);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(acquire_single_instance(name).has_value());
  EXPECT_FALSE(first->take_show_request());
#ifndef _WIN32
  // The show request travels over the instance's socket.
  EXPECT_TRUE(request_show_instance(name));
  EXPECT_TRUE(first->take_show_request());
  EXPECT_FALSE(first->take_show_request());
#endif
  first.reset();
  EXPECT_TRUE(acquire_single_instance(name).has_value());  // released with its holder
#ifndef _WIN32
  EXPECT_FALSE(request_show_instance(name));  // nobody listens any more
#endif
}

#ifndef _WIN32
// A tray belongs to a desktop: the same user on another X display has a tray of its own there,
// and a second start on one display hands over to that display's tray only.
TEST(SingleInstance, EachDisplayHasItsOwnInstance) {
  const std::string name = "Local\\glintway.test." + std::to_string(std::rand());
  const char* before = std::getenv("DISPLAY");
  const std::string saved = before ? before : "";
  test::set_env("DISPLAY", ":91");
  auto first = acquire_single_instance(name);
  ASSERT_TRUE(first.has_value());
  test::set_env("DISPLAY", ":92");
  auto other = acquire_single_instance(name);
  EXPECT_TRUE(other.has_value());
  EXPECT_TRUE(request_show_instance(name));
  test::set_env("DISPLAY", ":91");
  EXPECT_FALSE(acquire_single_instance(name).has_value());
  EXPECT_TRUE(request_show_instance(name));
  EXPECT_TRUE(first->take_show_request());
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->take_show_request());
  EXPECT_FALSE(other->take_show_request());
  if (before) test::set_env("DISPLAY", saved); else test::unset_env("DISPLAY");
}

// Displays with names longer than a socket's path may be, alike but for their ends, keep a mark
// each, and in the mark's folder.
TEST(SingleInstance, LongDisplayNamesKeepAMarkEachInItsFolder) {
  const std::string name = "Local\\glintway.test." + std::to_string(std::rand());
  test::TempDir dir;
  test::ScopedEnv cache("XDG_CACHE_HOME", dir.path().string());
  const std::string alike = "a-host-with-a-long-name." + std::string(100, 'x') + ".example:";
  test::ScopedEnv display("DISPLAY", alike + "1");
  auto first = acquire_single_instance(name);
  ASSERT_TRUE(first.has_value());
  test::set_env("DISPLAY", alike + "2");
  auto other = acquire_single_instance(name);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(acquire_single_instance(name).has_value());
  EXPECT_TRUE(request_show_instance(name));
  EXPECT_TRUE(other->take_show_request());
  EXPECT_FALSE(first->take_show_request());
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_directory()) {
      ++files;
      EXPECT_TRUE(entry.path().parent_path().filename().string().starts_with("instance-")) << entry.path();
    }
  }
  EXPECT_EQ(files, 4u);  // a lock and a socket per display
}
#endif

}  // namespace
}  // namespace glw
