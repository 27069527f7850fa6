// The names of the threads still running, as the last resort of a stop lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/background_thread.hpp"
#include "platform/threads.hpp"
#include "support/countdown.hpp"

namespace glw {
namespace {

long count_of(const std::vector<std::string>& names, const std::string& name) {
  return std::count(names.begin(), names.end(), name);
}

// Asked from a thread of its own, as the watchdog asks.
std::vector<std::string> names_seen_from(const char* asker) {
  std::vector<std::string> names;
  std::thread([&] {
    set_current_thread_name(asker);
    names = running_thread_names();
  }).join();
  return names;
}

TEST(RunningThreads, NamesTheMainThreadFirstThenEachNamedThreadUntilItEnds) {
  test::Countdown started(3);
  auto release = std::make_shared<test::Countdown>(1);
  std::thread named([&] {
    set_current_thread_name("worker");
    set_current_thread_name("renamed_worker");
    started.count_down();
    release->wait();
  });
  std::thread unnamed([&] {
    started.count_down();
    release->wait();
  });
  // Nobody waits for a background thread: it is no reason for a stop to take long.
  start_background_thread([&started, release] {
    set_current_thread_name("background");
    started.count_down();
    release->wait();
  });
  started.wait();

  const auto running = names_seen_from("asker");
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(running.front(), "main");
  EXPECT_EQ(count_of(running, "renamed_worker"), 1);
  EXPECT_EQ(count_of(running, "worker"), 0) << "only its latest name";
  EXPECT_EQ(count_of(running, "background"), 0);
  EXPECT_EQ(count_of(running, "asker"), 0) << "the asking thread leaves itself out";
  EXPECT_EQ(count_of(running_thread_names(), "main"), 0) << "asked from the main thread";

  release->count_down();
  named.join();
  unnamed.join();
  const auto after = names_seen_from("asker");
  EXPECT_EQ(count_of(after, "renamed_worker"), 0) << "an ended thread is gone";
  EXPECT_EQ(count_of(after, "main"), 1);
}

}  // namespace
}  // namespace glw
