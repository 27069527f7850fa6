#include "host/capture_pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/log.hpp"
#include "capture/capture_fakes.hpp"

namespace glw {
namespace {

using test::access_lost;
using test::new_image;
using test::pointer_move;
using test::ScriptStep;

// The capture thread holds its pipeline on its own stack, whose size a user's stack limit may set
// (ulimit -s 512 or less): what the pipeline needs in bulk, the pointer's two planes of 256 KiB
// among it, lives on the heap. A few kilobytes fit any thread's stack.
TEST(CapturePipeline, KeepsItsBulkOffTheCaptureThreadsStack) {
  EXPECT_LE(sizeof(CursorPlanes), 256u);
  EXPECT_LE(sizeof(CapturePipeline), 8u * 1024) << "the capture thread would hold " << sizeof(CapturePipeline)
                                                 << " bytes of it on its stack";
}

// Keeps every line the pipeline logs.
class LineSink final : public LogSink {
 public:
  bool enabled(LogLevel) const override { return true; }
  void log(LogLevel, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }
  int count_starting(std::string_view prefix) {
    int n = 0;
    for (const auto& line : take())
      if (line.starts_with(prefix)) ++n;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

LineSink& sink() {
  static LineSink s;
  install_log_sink(&s);
  return s;
}

struct Harness {
  test::FakeClock clock;
  std::atomic<std::uint8_t> stop{0};
  HostShared shared{stop, std::make_shared<HostState>(), 0};
  test::EncoderLog log;
  test::RecordingOutlet outlet;
  test::ScriptedCapture* capture = nullptr;
  std::optional<FrameSize> native;
  std::unique_ptr<CapturePipeline> pipeline;

  Harness(std::uint32_t width, std::uint32_t height, std::deque<ScriptStep> script, CaptureOptions options = {},
          std::optional<FrameSize> native_size = std::nullopt)
      : native(native_size) {
    sink().take();
    auto first = std::make_unique<test::ScriptedCapture>(clock, width, height, std::move(script));
    capture = first.get();
    CaptureDevices devices;
    devices.open_encoder = [this](ScreenCapture&, const EncoderPlan& plan) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
      log.plans.push_back(plan);
      return std::make_unique<test::RecordingEncoder>(clock, log, plan);
    };
    devices.native_size = [this] { return native; };
    pipeline = std::make_unique<CapturePipeline>(shared, clock, outlet, std::move(options), std::move(devices),
                                                 std::move(first));
  }

  void turns(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(pipeline->turn().has_value());
  }
};

std::deque<ScriptStep> images(int n, std::uint64_t wait_us = 1'000) {
  std::deque<ScriptStep> script;
  for (int i = 0; i < n; ++i) script.push_back(new_image({0, 0, 255}, wait_us));
  return script;
}

TEST(CapturePipeline, StartFixesRatesPublishesAndLogs) {
  CaptureOptions options;
  options.monitor_name = "screen";
  Harness h(1280, 720, {}, options, FrameSize{1920, 1080});
  ASSERT_TRUE(h.pipeline->start().has_value());
  EXPECT_EQ(h.pipeline->fps(), 60u);
  EXPECT_EQ(h.pipeline->interval_us(), 16'666u);
  ASSERT_EQ(h.log.plans.size(), 1u);
  EXPECT_EQ(h.log.plans[0], (EncoderPlan{{1280, 720}, {1920, 1080}, 60, 6666}));
  EXPECT_EQ(h.shared.base_kbps.load(), 6666u);
  EXPECT_EQ(h.shared.encoder_kbps.load(), 6666u);
  EXPECT_EQ(h.shared.target_kbps.load(), 6666u);
  EXPECT_EQ(h.shared.capture_info(), (CaptureInfo{1, 60, 2'097'152, 1280, 720, 1920, 1080, 0}));
  const auto lines = sink().take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "capturing monitor 0 (screen) 1280x720, native 1920x1080, maximum 1920x1080, encoding at 60 fps, 6666 kbps");
}

TEST(CapturePipeline, HdrDesktopIsSaidToBeConvertedAtItsWhiteLevel) {
  struct Case {
    bool hdr;
    std::optional<float> level;
    const char* line;  // null: no HDR line
  };
  const Case cases[] = {
      {true, 2.5f, "HDR is on for monitor 0: converting to SDR with white at 200 nits"},
      {true, std::nullopt, "HDR is on for monitor 0: converting to SDR with white at 80 nits"},
      {true, 0.0f, "HDR is on for monitor 0: converting to SDR with white at 80 nits"},
      {false, 2.5f, nullptr},
  };
  for (const Case& c : cases) {
    CaptureOptions options;
    options.hdr = c.hdr;
    Harness h(64, 32, {}, options);
    // The harness's devices are fixed; a second pipeline gets the white level.
    CaptureDevices devices;
    devices.open_encoder = [&](ScreenCapture&, const EncoderPlan& plan) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
      return std::make_unique<test::RecordingEncoder>(h.clock, h.log, plan);
    };
    devices.white_level = [&] { return c.level; };
    CapturePipeline pipeline(h.shared, h.clock, h.outlet, options, devices,
                             std::make_unique<test::ScriptedCapture>(h.clock, 64, 32, std::deque<ScriptStep>{}));
    ASSERT_TRUE(pipeline.start().has_value());
    const auto lines = sink().take();
    const bool found = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                         return l.starts_with("HDR is on");
                       }) != lines.end();
    EXPECT_EQ(found, c.line != nullptr);
    if (c.line != nullptr) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
    }
  }
}

TEST(CapturePipeline, SizesOutsideTheStreamRangeEndTheShareAtStart) {
  struct Case {
    std::uint32_t width, height;
    bool ok;
    FrameSize encoded;
  };
  const Case cases[] = {{1281, 721, true, {1282, 722}}, {8193, 720, false, {}}, {16, 15, false, {}}};
  for (const Case& c : cases) {
    Harness h(c.width, c.height, {});
    const auto started = h.pipeline->start();
    ASSERT_EQ(started.has_value(), c.ok) << c.width << "x" << c.height;
    if (c.ok) {
      EXPECT_EQ(h.log.plans.at(0).picture, c.encoded);
    } else {
      EXPECT_TRUE(h.log.plans.empty());
      EXPECT_EQ(h.shared.capture_info().present, 0u);
      EXPECT_NE(started.error().find("only sizes from 16x16 to 8192x8192"), std::string::npos) << started.error();
    }
  }
}

TEST(CapturePipeline, FramesLeaveAtMostOncePerIntervalLessTheSlack) {
  CaptureOptions options;
  options.fps_cap = 30;
  Harness h(64, 32, images(120, 4'000), options);  // the desktop changes every 4 ms
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(120);
  ASSERT_GT(h.log.encodes.size(), 10u);
  for (std::size_t i = 1; i < h.log.encodes.size(); ++i) {
    EXPECT_GE(h.log.encodes[i].at_us - h.log.encodes[i - 1].at_us, 33'333u - 500u);
  }
  // With a frame held the acquire waits only until its slot; the inputs take turns.
  EXPECT_EQ(h.log.encodes[0].input, 0u);
  EXPECT_EQ(h.log.encodes[1].input, 1u);
  EXPECT_EQ(h.log.encodes[3].input, 0u);
  for (std::uint32_t t : h.capture->timeouts) EXPECT_LE(t, 34u);
  // Every frame reached the sender, numbered in order, the first an IDR.
  ASSERT_EQ(h.outlet.pushed.size(), h.log.encodes.size());
  EXPECT_TRUE(h.outlet.pushed[0].keyframe);
  for (std::size_t i = 0; i < h.outlet.pushed.size(); ++i) EXPECT_EQ(h.outlet.pushed[i].frame, i);
  // The encoder input holds the red desktop in limited range.
  EXPECT_EQ(h.log.encodes.back().luma, 63);
}

TEST(CapturePipeline, StillDesktopSendsNothingButSpacedIdrs) {
  Harness h(64, 32, images(1));
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(1);  // the first image: an IDR
  ASSERT_EQ(h.log.encodes.size(), 1u);
  h.turns(20);  // a still desktop
  EXPECT_EQ(h.log.encodes.size(), 1u);
  for (std::size_t i = 1; i < h.capture->timeouts.size(); ++i) EXPECT_EQ(h.capture->timeouts[i], 16u);

  // An IDR request re-encodes the last image, forced; a second one 50 ms later waits until
  // 100 ms after the first IDR.
  const std::uint64_t idr_at = h.pipeline->last_idr_us().value_or(0);
  h.clock.set_us(idr_at + 200'000);
  h.shared.idr_request = true;
  h.turns(1);
  ASSERT_EQ(h.log.encodes.size(), 2u);
  EXPECT_TRUE(h.log.encodes[1].force_idr);
  const std::uint64_t second_idr = *h.pipeline->last_idr_us();
  h.clock.set_us(second_idr + 50'000);
  h.shared.idr_request = true;
  while (h.clock.now_us() < second_idr + 100'000) {
    EXPECT_EQ(h.log.encodes.size(), 2u);
    h.turns(1);
  }
  h.turns(1);
  ASSERT_EQ(h.log.encodes.size(), 3u);
  EXPECT_GE(h.log.encodes[2].at_us, second_idr + 100'000);
  EXPECT_FALSE(h.shared.idr_request.load());
  EXPECT_EQ(h.outlet.pushed.size(), 3u);
}

TEST(CapturePipeline, PointerMovementAloneMakesFrames) {
  Harness h(64, 32, {new_image(), pointer_move(10, 5, 20'000), pointer_move(11, 5, 20'000)});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(3);
  EXPECT_EQ(h.log.encodes.size(), 3u);
}

// An encoder that prepares its own inputs (NVENC, drawing on the GPU) is asked to prepare each
// picture into the input it then encodes, with the pointer as it stands; the pipeline never
// reads the capture's image for it. Pointer planes go to it once per shape, and to a new
// encoder after a mode change.
TEST(CapturePipeline, AnEncoderThatPreparesItsInputsIsHandedEachPictureAndThePointer) {
  Harness h(64, 32,
            {new_image({0, 0, 255}, 16'700), test::pointer_shape_at(5, 6, 16'700), pointer_move(7, 8, 16'700),
             access_lost()},
            {}, FrameSize{128, 64});
  h.log.prepares_inputs = true;
  h.capture->recreations.push_back({96, 48, {new_image({0, 0, 0}, 16'700)}, 0});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(5);

  ASSERT_EQ(h.log.encodes.size(), 4u);
  ASSERT_EQ(h.log.prepares.size(), h.log.encodes.size());
  const std::uint32_t inputs[] = {0, 1, 2, 0};  // round robin, from 0 again with the new encoder
  for (std::size_t i = 0; i < h.log.encodes.size(); ++i) {
    EXPECT_EQ(h.log.prepares[i].input, inputs[i]);
    EXPECT_EQ(h.log.encodes[i].input, inputs[i]);
    EXPECT_EQ(h.log.prepares[i].white, 1.0f);
  }
  EXPECT_FALSE(h.log.prepares[0].pointer.visible);
  const auto at = [&](std::size_t i) {
    const PointerState& p = h.log.prepares[i].pointer;
    return std::tuple{p.x, p.y, p.visible};
  };
  EXPECT_EQ(at(1), std::tuple(5, 6, true));
  EXPECT_EQ(at(2), std::tuple(7, 8, true));
  EXPECT_EQ(at(3), std::tuple(7, 8, true));
  EXPECT_EQ(h.log.pointer_planes, (std::vector<std::uint32_t>{16, 16}));
  EXPECT_EQ(h.log.plans.size(), 2u);
  EXPECT_EQ(h.capture->image_reads, 0);
  EXPECT_EQ(h.outlet.pushed.size(), 4u);
}

TEST(CapturePipeline, AFailedPrepareEndsTheCapture) {
  Harness h(64, 32, images(2, 16'700));
  h.log.prepares_inputs = true;
  h.log.prepare_error = "CreateRenderTargetView (NV12 plane) failed";
  ASSERT_TRUE(h.pipeline->start().has_value());
  const auto ended = h.pipeline->turn();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "CreateRenderTargetView (NV12 plane) failed");
  EXPECT_TRUE(h.log.encodes.empty());
  EXPECT_TRUE(h.outlet.pushed.empty());
}

TEST(CapturePipeline, OversizedFrameIsDroppedAndCutsTheBitrateForASecond) {
  CaptureOptions options;
  options.bitrate_kbps = 6666;
  Harness h(64, 32, images(200, 16'700), options);
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(10);  // well past the first IDR
  ASSERT_EQ(h.log.encodes.size(), 10u);
  h.log.sizes = {3'000'000};
  h.turns(1);
  EXPECT_EQ(h.outlet.pushed.size(), 10u);  // the 3 MB frame went nowhere
  EXPECT_TRUE(h.shared.idr_request.load());
  EXPECT_EQ(sink().count_starting("dropping frame 10: 3000000 bytes exceed the frame cap; "), 1);
  ASSERT_TRUE(h.pipeline->bitrate().cut().has_value());
  EXPECT_EQ(h.pipeline->bitrate().cut()->kbps, 4998u);  // (6666 / 4) x 3
  const std::uint64_t cut_ends = h.pipeline->bitrate().cut()->until_us;

  // The next frame uses the cut rate and is an IDR; the kept buffer is used again.
  h.turns(1);
  EXPECT_EQ(h.log.bitrates, (std::vector<std::uint32_t>{4998}));
  EXPECT_TRUE(h.log.encodes.back().force_idr);
  EXPECT_TRUE(h.outlet.pushed.back().keyframe);
  EXPECT_EQ(h.outlet.taken, 11);

  // One second after the dropped frame the rate returns to the target at once.
  while (h.clock.now_us() < cut_ends) {
    EXPECT_EQ(h.log.bitrates.size(), 1u);
    h.turns(1);
  }
  h.turns(1);
  EXPECT_EQ(h.log.bitrates, (std::vector<std::uint32_t>{4998, 6666}));
  EXPECT_EQ(h.shared.encoder_kbps.load(), 6666u);
}

TEST(CapturePipeline, StalledSenderDropsFramesAndKeepsItsBuffer) {
  Harness h(64, 32, images(200, 16'700));
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(1);
  h.outlet.stalled = true;
  // About 2.5 s of frames with the queue full: one warning per second, one buffer held.
  h.turns(150);
  EXPECT_EQ(h.outlet.pushed.size(), 1u);
  EXPECT_EQ(h.outlet.taken, 2);
  EXPECT_EQ(sink().count_starting("sender queue full; dropping frame"), 3);
  EXPECT_TRUE(h.shared.idr_request.load());
  // Once the sender takes frames again, an IDR follows as soon as IDR spacing allows (a
  // dropped IDR counts for the spacing too).
  h.outlet.stalled = false;
  const std::uint64_t resumed = h.clock.now_us();
  while (h.outlet.pushed.size() < 2 || !h.outlet.pushed.back().keyframe) h.turns(1);
  EXPECT_LE(h.clock.now_us() - resumed, IDR_SPACING_US + h.pipeline->interval_us());
}

TEST(CapturePipeline, EmptyOrForcedButRefusedPicturesAskForAnotherIdr) {
  Harness h(64, 32, images(20, 16'700));
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(10);
  // A picture of 0 bytes cannot be fragmented: dropped with an IDR request.
  h.log.sizes = {0};
  h.turns(1);
  EXPECT_EQ(h.outlet.pushed.size(), 10u);
  EXPECT_EQ(sink().count_starting("dropping frame 10: "), 1);
  EXPECT_TRUE(h.shared.idr_request.load());
  // An encoder that does not deliver the forced IDR gets the request raised again.
  h.log.refuse_idr = true;
  h.turns(2);
  EXPECT_TRUE(h.log.encodes[11].force_idr);
  EXPECT_TRUE(h.log.encodes[12].force_idr);
  EXPECT_TRUE(h.shared.idr_request.load());
}

TEST(CapturePipeline, NoFreeBufferSkipsTheCapture) {
  Harness h(64, 32, images(10, 16'700));
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.outlet.stalled = true;
  h.turns(1);  // takes a buffer and keeps it
  EXPECT_EQ(h.outlet.taken, 1);
  EXPECT_EQ(h.log.encodes.size(), 1u);
}

TEST(CapturePipeline, AccessLostRecreatesAndGrowsTheGenerationOnlyBeyondTheMaximum) {
  Harness h(128, 72, {new_image(), access_lost()}, {}, FrameSize{192, 108});
  // Same size after two failed attempts; then a smaller mode; then one beyond the maximum.
  h.capture->recreations.push_back({128, 72, {access_lost()}, 2});
  h.capture->recreations.push_back({102, 76, {new_image(), access_lost()}, 0});
  h.capture->recreations.push_back({256, 144, {new_image({0, 0, 0}, 20'000), new_image({0, 0, 0}, 20'000), new_image({0, 0, 0}, 20'000)}, 0});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(1);
  const std::uint64_t before = h.clock.now_us();
  h.turns(1);  // access lost, two failures 100 ms apart, then the same size
  EXPECT_EQ(h.clock.now_us() - before, 200'000u);
  EXPECT_TRUE(h.shared.idr_request.load());
  EXPECT_FALSE(h.shared.recreating.load());
  EXPECT_EQ(h.log.plans.size(), 1u);  // the encoder stays

  h.turns(1);  // lost again: 102 x 76 fits in 192 x 108
  EXPECT_EQ(h.pipeline->generation(), 0);
  ASSERT_EQ(h.log.plans.size(), 2u);
  EXPECT_EQ(h.log.plans[1].picture, (FrameSize{102, 76}));
  EXPECT_EQ(h.log.plans[1].maximum, (FrameSize{192, 108}));
  h.turns(2);  // a frame at the new size, then lost again: 256 x 144 outgrows the maximum
  EXPECT_EQ(h.pipeline->generation(), 1);
  EXPECT_TRUE(h.pipeline->config_changed());
  EXPECT_EQ(h.pipeline->maximum(), (FrameSize{256, 144}));
  EXPECT_EQ(h.shared.capture_info(), (CaptureInfo{1, 60, 2'097'152, 256, 144, 256, 144, 1}));
  h.turns(3);
  // The config change rides on the first frame of the new generation that reaches the sender;
  // frame numbers continue across the encoders.
  std::vector<std::pair<std::uint8_t, bool>> seen;
  for (const auto& f : h.outlet.pushed) seen.emplace_back(f.generation, f.config_changed);
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::pair<std::uint8_t, bool>{1, true}), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::pair<std::uint8_t, bool>{0, true}), 0);
  const auto first_new = std::find_if(seen.begin(), seen.end(), [](const auto& p) { return p.first == 1; });
  ASSERT_NE(first_new, seen.end());
  EXPECT_TRUE(first_new->second);
  EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](const auto& p) { return p.first == 1; }), 2);
  for (std::size_t i = 1; i < h.outlet.pushed.size(); ++i) {
    EXPECT_EQ(h.outlet.pushed[i].frame, h.outlet.pushed[i - 1].frame + 1);
  }
}

// Turned by half a circle the desktop keeps its size, but the GPU prep pass is set up for one
// rotation: the encoder is set up again (within the maximum, so the generation stays).
TEST(CapturePipeline, AccessLostWithANewRotationSetsTheEncoderUpAgain) {
  Harness h(64, 32, {new_image(), access_lost()});
  h.capture->recreations.push_back({64, 32, {new_image({0, 0, 255}, 20'000)}, 0, Rotation::Rotate180});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(3);
  EXPECT_EQ(h.log.plans.size(), 2u);
  EXPECT_EQ(h.pipeline->generation(), 0);
  EXPECT_FALSE(h.pipeline->config_changed());
  EXPECT_EQ(h.log.encodes.size(), 2u);
  EXPECT_EQ(h.capture->recreate_calls, 1);
}

// A mode change to a size no Config can carry ends the share with the reason, and the sender
// is not left saying "paused" meanwhile; the viewers keep the last published stream.
TEST(CapturePipeline, AModeChangeOutsideTheStreamRangeEndsTheShare) {
  Harness h(64, 32, {new_image(), access_lost()});
  h.capture->recreations.push_back({8200, 16, {}, 0});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(1);
  const auto ended = h.pipeline->turn();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "the desktop is 8200x16; only sizes from 16x16 to 8192x8192 can be shared");
  EXPECT_FALSE(h.shared.recreating.load());
  EXPECT_EQ(h.log.plans.size(), 1u);
  EXPECT_EQ(h.shared.capture_info(), (CaptureInfo{1, 60, 2'097'152, 64, 32, 64, 32, 0}));
}

// A stop is a stop at any point: one that comes while the duplication is being recreated ends
// the capture without an error.
TEST(CapturePipeline, AStopWhileRecreatingEndsTheCaptureWithoutAnError) {
  Harness h(64, 32, {new_image(), access_lost()});
  h.capture->recreations.push_back({64, 32, {}, 1'000'000});
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(1);
  h.shared.stop = 1;
  const auto ended = h.pipeline->turn();
  EXPECT_TRUE(ended.has_value()) << ended.error();
  EXPECT_FALSE(h.shared.recreating.load());
  EXPECT_TRUE(h.pipeline->run().has_value());
}

TEST(CapturePipeline, TraceStampsEachEncodedFrame) {
  Harness h(64, 32, images(2, 16'700));
  ASSERT_TRUE(h.pipeline->start().has_value());
  h.turns(2);
  const auto rows = ordered_trace_rows(*h.shared.trace);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    const auto at = [&](HostTrace c) { return row.values[static_cast<std::size_t>(c)]; };
    EXPECT_NE(at(HostTrace::Acquire), 0u);
    EXPECT_LE(at(HostTrace::Acquire), at(HostTrace::CopyDone));
    EXPECT_LE(at(HostTrace::CopyDone), at(HostTrace::PrepDone));
    EXPECT_EQ(at(HostTrace::PrepDone), at(HostTrace::EncodeSubmit));
    EXPECT_LT(at(HostTrace::EncodeSubmit), at(HostTrace::EncodeDone));
    EXPECT_EQ(at(HostTrace::Bytes), 1000u);
  }
  EXPECT_EQ(rows[0].values[static_cast<std::size_t>(HostTrace::IsIdr)], 1u);
  EXPECT_EQ(rows[1].values[static_cast<std::size_t>(HostTrace::IsIdr)], 0u);
}

}  // namespace
}  // namespace glw
