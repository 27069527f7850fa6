#include "platform/background_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/support/countdown.hpp"

namespace glw {
namespace {

// Every thread started runs its body, and their ends, one after another while others start,
// leave the process whole. Detached MinGW threads under Wine on a busy machine lost a few of
// 2000 and sometimes crashed the process as they ended.
TEST(BackgroundThread, EveryThreadStartedRunsAndItsEndLeavesTheProcessWhole) {
  constexpr int THREADS = 2000;
  auto ran = std::make_shared<test::Countdown>(THREADS);
  for (int i = 0; i < THREADS; ++i) start_background_thread([ran] { ran->count_down(); });
  ran->wait();

  // A thread taken over once it runs: it is joined when the next one starts, after its end.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto let_go = std::make_shared<test::Countdown>(1);
  std::thread held([ended, let_go] {
    let_go->wait();
    ended->store(true);
  });
  keep_background_thread(std::move(held), ended);
  let_go->count_down();
  auto last = std::make_shared<test::Countdown>(1);
  start_background_thread([last] { last->count_down(); });
  last->wait();
}

}  // namespace
}  // namespace glw
