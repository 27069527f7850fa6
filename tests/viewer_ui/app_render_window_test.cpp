// The render thread's window on a real program window: an event set from another thread ends
// a window wait at once (a posted wake), requests come from the window's state, and Esc is
// the owner's to handle.
#include "viewer/app_render_window.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win32_numbers.hpp"

namespace glw {
namespace {

std::unique_ptr<AppRenderWindow> open_window() {
  WindowPlacement placement;
  placement.kind = WindowKind::Resizable;
  placement.rect = {0, 0, 640, 360};
  auto app = create_app_window(placement, "glintway test", true);
  if (!app) return nullptr;
  return std::make_unique<AppRenderWindow>(std::move(*app));
}

TEST(AppRenderWindow, AnEventSetOnAnotherThreadEndsTheWindowWait) {
  auto window = open_window();
  if (!window) GTEST_SKIP() << "no display";
  (void)window->take_requests();
  AutoResetEvent frame_ready, status;
  for (int round = 0; round < 3; ++round) {
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      frame_ready.set();
    });
    // Window messages end waits too; a wake that never came would hold the last wait for ten
    // minutes, and the suite's time-out fails it.
    while (!window->wait(600'000, frame_ready, &status)) (void)window->take_requests();
    setter.join();
    EXPECT_FALSE(frame_ready.is_set());  // taken by the wait that it ended
  }
  std::thread setter([&] { status.set(); });
  setter.join();
  EXPECT_FALSE(window->wait(600'000, frame_ready, &status));  // the second event wakes it, not the first
  EXPECT_FALSE(status.is_set());
}

TEST(AppRenderWindow, RequestsComeFromTheWindowsStateAndEscIsTheOwners) {
  auto window = open_window();
  if (!window) GTEST_SKIP() << "no display";
  EXPECT_TRUE(window->windowed());
  WindowState& state = window->window().state();
  EXPECT_TRUE(state.owner_takes_esc);
  (void)window->take_requests();
  state.close_request = true;
  state.escape_request = true;
  const RenderWindowRequests r = window->take_requests();
  EXPECT_TRUE(r.close);
  EXPECT_TRUE(r.escape);
  EXPECT_FALSE(window->take_requests().close);
  ASSERT_TRUE(window->take_input().has_value());  // the window collects GUI input
}

}  // namespace
}  // namespace glw
