/*
 * Tests run_capture_thread end to end against fakes. World builds a CaptureSystem whose enumerate
 * reports a chosen number of monitors, whose open_capture hands out ScriptedCapture objects fed
 * from the queued scripts, and whose size, white-level and encoder hooks record what they were
 * asked. Each test queues scripts, calls run_capture_thread with a request and that system, then
 * checks either the returned error or the recorded opens, encoder plans and pushed frames. Each
 * opened capture is given the shared stop flag and a recreation counter, and a successful run is
 * expected to finish with the stop flag raised.
 */
#include "host/capture_thread.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "capture/capture_fakes.hpp"

namespace glw {
namespace {

using test::access_lost;
using test::new_image;

struct World {
  test::FakeClock clock;
  std::atomic<std::uint8_t> stop{0};
  HostShared shared{stop, std::make_shared<HostState>(), 0};
  test::EncoderLog log;
  test::RecordingOutlet outlet;
  std::vector<std::string> opened;  // monitor names, in order
  std::deque<std::deque<test::ScriptStep>> scripts;
  std::vector<std::string> asked_native, asked_white;
  int recreated = 0;  // recreations of any capture opened here

  // Every call builds a fresh CaptureSystem whose lambdas capture this, so the World must outlive
  // the run that uses it; monitors sets how many outputs enumerate reports, each named "fake" plus
  // its index.
  CaptureSystem system(std::size_t monitors) {
    CaptureSystem s;
    s.raise_priority = false;
    s.enumerate = [monitors]() -> std::expected<std::vector<OutputInfo>, DeviceError> {
      std::vector<OutputInfo> outputs(monitors);
      for (std::size_t i = 0; i < monitors; ++i) {
        outputs[i].index = i;
        outputs[i].gdi_name = "fake" + std::to_string(i);
      }
      return outputs;
    };
    s.open_capture = [this](const OutputInfo& monitor) -> std::expected<std::unique_ptr<ScreenCapture>, DeviceError> {
      opened.push_back(monitor.gdi_name);
      // With no script queued the open fails, so each test queues at least one script before
      // running.
      if (scripts.empty()) return std::unexpected(DeviceError::com("open", capture_windows_error(1)));
      auto capture = std::make_unique<test::ScriptedCapture>(clock, 64, 32, std::move(scripts.front()));
      scripts.pop_front();
      // Later scripts follow recreations of the same capture after access was lost.
      for (auto& script : scripts) capture->recreations.push_back({64, 32, std::move(script), 0});
      scripts.clear();
      capture->stop_when_done = &shared.stop;
      capture->recreate_counter = &recreated;
      return capture;
    };
    s.native_size = [this](std::string_view name) -> std::optional<FrameSize> {
      asked_native.emplace_back(name);
      return FrameSize{128, 64};
    };
    s.white_level = [this](std::string_view name) -> std::optional<float> {
      asked_white.emplace_back(name);
      return std::nullopt;
    };
    s.open_encoder = [this](ScreenCapture&, const EncoderPlan& plan) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
      log.plans.push_back(plan);
      return std::make_unique<test::RecordingEncoder>(clock, log, plan);
    };
    return s;
  }
};

TEST(CaptureThread, MonitorsAreCountedFromZero) {
  struct Case {
    std::size_t monitor, found;
    const char* error;  // null: runs
  };
  // The index is zero-based, so an index equal to the count found is rejected, as are 5 of 1 and 0
  // of 0. Only {1, 2} runs, and it must open, size and white-level "fake1".
  const Case cases[] = {{5, 1, "monitor 5 does not exist; found 1"},
                        {1, 1, "monitor 1 does not exist; found 1"},
                        {0, 0, "monitor 0 does not exist; found 0"},
                        {1, 2, nullptr}};
  for (const Case& c : cases) {
    World w;
    w.scripts.push_back({new_image()});
    const auto ran = run_capture_thread(w.shared, w.clock, w.outlet, {c.monitor, {}, {}}, w.system(c.found));
    if (c.error != nullptr) {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error(), c.error);
      EXPECT_TRUE(w.opened.empty());
    } else {
      ASSERT_TRUE(ran.has_value()) << ran.error();
      EXPECT_EQ(w.opened, (std::vector<std::string>{"fake1"}));
      EXPECT_EQ(w.asked_native, (std::vector<std::string>{"fake1"}));
      EXPECT_EQ(w.asked_white, (std::vector<std::string>{"fake1"}));
    }
  }
}

// Access lost recreates the duplication of the capture it has (on the same device), never a
// new capture; the encoder stays when the size did not change.
TEST(CaptureThread, RunsUntilStoppedAndRecreatesTheSameCapture) {
  World w;
  w.scripts.push_back({new_image(), access_lost()});
  w.scripts.push_back({new_image({0, 0, 0}, 20'000), new_image({0, 0, 0}, 20'000)});
  CaptureRequest request;
  request.fps_cap = 30;
  const auto ran = run_capture_thread(w.shared, w.clock, w.outlet, request, w.system(1));
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(w.opened, (std::vector<std::string>{"fake0"}));
  EXPECT_EQ(w.recreated, 1);
  ASSERT_EQ(w.log.plans.size(), 1u);
  // The picture is the fake's 64x32, the maximum is native_size's 128x64, and the 30 fps comes
  // from the request's fps_cap.
  EXPECT_EQ(w.log.plans[0], (EncoderPlan{{64, 32}, {128, 64}, 30, 2000}));
  EXPECT_GE(w.outlet.pushed.size(), 2u);
  EXPECT_NE(w.shared.stop.load(), 0);
}

TEST(CaptureThread, EncoderFailureEndsTheCapture) {
  World w;
  w.scripts.push_back({new_image()});
  CaptureSystem system = w.system(1);
  // Only the encoder hook is replaced; the monitor, capture and size hooks from system(1) stay, so
  // the run gets as far as opening the encoder.
  system.open_encoder = [](ScreenCapture&, const EncoderPlan&) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
    return std::unexpected(std::string("no encoder here"));
  };
  const auto ran = run_capture_thread(w.shared, w.clock, w.outlet, {}, system);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "no encoder here");
}

}  // namespace
}  // namespace glw
