// The render thread's place in the multimedia scheduler, under Wine as far as Wine answers it.
#include "viewer/render_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/threads.hpp"

namespace glw {
namespace {

TEST(RenderThread, HoldsTheGamesTaskWhileItRunsAndLeavesItAfter) {
  std::thread([] {
    EXPECT_FALSE(games_task_joined());
    {
      const RenderGamesTask task;
      EXPECT_TRUE(games_task_joined());
    }
    EXPECT_FALSE(games_task_joined());
  }).join();
}

}  // namespace
}  // namespace glw
