// The render thread's place in the multimedia scheduler and its window's title bar, under Wine
// as far as Wine answers them: recorders around the system calls of a whole run.
#include "viewer/render_thread.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/threads.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "viewer/records.hpp"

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

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// One run of the render thread that ends at its first turn (the session has ended), with the
// system calls recorded around the real ones, or around a refused join.
struct RecordedRun {
  std::vector<std::string> calls;
  HWND window = nullptr;
  bool window_alive_at_title_bar = false;
  bool task_held_at_title_bar = false;
  bool window_alive_at_leave = true;
  bool task_held_after = true;
  RenderResult result;
};

RecordedRun run_recorded(bool refuse_join) {
  RecordedRun run;
  const RenderThreadSystem& real = real_render_thread_system();
  RenderThreadSystem system{
      [&]() -> IoResult<void> {
        run.calls.push_back("join");
        if (refuse_join) return std::unexpected(IoError::other("refused here (os error 5)"));
        return real.join_games_task();
      },
      [&] {
        run.calls.push_back("leave");
        run.window_alive_at_leave = IsWindow(run.window) != FALSE;
        real.leave_games_task();
      },
      [&](NativeWindow window) {
        run.calls.push_back("dark title bar");
        run.window = static_cast<HWND>(window.handle);
        run.window_alive_at_title_bar = IsWindow(run.window) != FALSE && class_of(run.window) == L"glintway";
        run.task_held_at_title_bar = games_task_joined();
        real.ask_dark_title_bar(window);
      },
  };
  std::atomic<std::uint8_t> stop{0};
  auto shared = new_viewer_shared(false, 80, &stop, StatusConnectForm{});
  shared->session_ended = 1;
  std::thread([&] {
    run.result = run_render(shared, 0, true, system);
    run.task_held_after = games_task_joined();
  }).join();
  return run;
}

class RenderThreadRun : public testing::Test {
 protected:
  // The run reads the settings: from a folder of the test's own.
  void SetUp() override { test::set_env("LOCALAPPDATA", dir_.path().string()); }
  void TearDown() override { test::unset_env("LOCALAPPDATA"); }

 private:
  test::TempDir dir_;
};

TEST_F(RenderThreadRun, JoinsTheGamesTaskFirstAsksForTheDarkTitleBarAndLeavesAfterTheWindow) {
  const test::LogCapture log;
  const RecordedRun run = run_recorded(false);
  ASSERT_TRUE(run.result.has_value()) << fmt_viewer_error(run.result.error());
  EXPECT_EQ(run.calls, (std::vector<std::string>{"join", "dark title bar", "leave"}));
  EXPECT_TRUE(run.window_alive_at_title_bar);
  // Wine grants the task, as Windows does.
  EXPECT_TRUE(run.task_held_at_title_bar);
  EXPECT_EQ(log.count(LogLevel::Warn, "render MMCSS"), 0u);
  EXPECT_FALSE(run.window_alive_at_leave);
  EXPECT_FALSE(run.task_held_after);
}

TEST_F(RenderThreadRun, ARefusedTaskIsAWarningAndTheRunGoesOn) {
  const test::LogCapture log;
  const RecordedRun run = run_recorded(true);
  ASSERT_TRUE(run.result.has_value()) << fmt_viewer_error(run.result.error());
  EXPECT_EQ(run.calls, (std::vector<std::string>{"join", "dark title bar"}));  // nothing to leave
  EXPECT_TRUE(run.window_alive_at_title_bar);
  EXPECT_FALSE(run.task_held_at_title_bar);
  EXPECT_EQ(log.count(LogLevel::Warn, "render MMCSS: refused here (os error 5)"), 1u);
  EXPECT_FALSE(run.task_held_after);
}

}  // namespace
}  // namespace glw
