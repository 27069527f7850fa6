// Linux: the X11 capture source against Xvfb (1280 x 720), driven with xsetroot and xdotool.
// These tests change the X server's desktop, so they run only where CTest starts their own
// Xvfb and says so through GLW_TEST_XVFB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture_fakes.hpp"
#include "capture/prep_images.hpp"
#include "host/capture_pipeline.hpp"
#include "host/capture_thread.hpp"
#include "base/log.hpp"
#include "host/pointer_shape.hpp"
#include "host/prep_fast.hpp"
#include "host/prep_reference.hpp"
#include "platform/outputs.hpp"
#include "platform/screen_capture.hpp"
#include "support/child_process.hpp"

namespace glw {
namespace {

// Enough acquires of 50 ms for the X server to show a change; a change that never shows fails.
constexpr int PATIENCE = 100;

// Each test opens a fresh capture on the one Xvfb output, so a test never inherits another's
// capture object.
class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without GLW_TEST_XVFB every test is skipped, so the shared display is never repainted by
    // accident.
    if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R capture_x11)";
    auto outputs = enumerate_outputs();
    ASSERT_TRUE(outputs.has_value()) << outputs.error().text();
    // The expected sizes and monitor index below assume exactly one output.
    ASSERT_EQ(outputs->size(), 1u);
    monitor_ = (*outputs)[0];
    auto capture = open_screen_capture(monitor_);
    ASSERT_TRUE(capture.has_value()) << capture.error().text();
    capture_ = std::move(*capture);
  }

  // A non-zero exit fails the test and prints the child's stderr, but the test carries on; callers
  // rely only on the ASSERT inside.
  static void run(const std::string& program, const std::vector<std::string>& args) {
    const test::ChildResult r = test::run_child(program, args);
    ASSERT_EQ(r.exit_code, 0) << program << ": " << r.err;
  }

  // Acquires until `done` holds for a frame; false when it never does.
  template <class Done>
  bool acquire_until(Done done) {
    // Only frames count toward done; a timeout just spends one of the PATIENCE tries, about 5 s in
    // all.
    for (int i = 0; i < PATIENCE; ++i) {
      auto result = capture_->acquire(50);
      EXPECT_TRUE(result.has_value()) << result.error().text();
      if (!result) return false;
      if (result->status == AcquireStatus::Frame && done(result->frame)) return true;
    }
    return false;
  }

  // Reads the middle pixel as 4-byte BGRA and packs it as 0xRRGGBB, so 0xFF0000 means red.
  std::uint32_t center_pixel() const {
    const DesktopImage image = capture_->image();
    const std::uint8_t* p = image.data + image.stride * (image.height / 2) + std::size_t{image.width / 2} * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }

  OutputInfo monitor_;
  std::unique_ptr<ScreenCapture> capture_;
};

TEST_F(X11Capture, FirstAcquireBringsTheDesktopAndThePointer) {
  const DesktopMode& mode = capture_->mode();
  EXPECT_EQ(mode.width, 1280u);
  EXPECT_EQ(mode.height, 720u);
  // Xvfb names no refresh rate: 60 Hz stands in.
  EXPECT_EQ(mode.refresh_numerator, 60u);
  EXPECT_EQ(mode.refresh_denominator, 1u);
  EXPECT_EQ(mode.rotation, Rotation::Identity);
  // Before the first acquire there is no image yet.
  EXPECT_EQ(capture_->image().data, nullptr);

  auto first = capture_->acquire(0);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_EQ(first->status, AcquireStatus::Frame);
  EXPECT_NE(first->frame.present_us, 0u);
  EXPECT_NE(first->frame.pointer_update_us, 0u);
  EXPECT_GT(first->frame.shape_bytes, 0u);
  const DesktopImage image = capture_->image();
  ASSERT_NE(image.data, nullptr);
  EXPECT_EQ(image.width, 1280u);
  EXPECT_EQ(image.height, 720u);
  EXPECT_EQ(image.stride, 1280u * 4);
  EXPECT_EQ(image.format, DesktopFormat::Bgra8);

  std::vector<std::uint8_t> bytes;
  auto shape = capture_->pointer_shape(bytes);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->kind, PointerShapeKind::Color);
  EXPECT_GT(shape->width, 0u);
  // The shape's byte count must be exactly pitch rows of height, with no padding beyond.
  EXPECT_EQ(std::size_t{shape->pitch} * shape->height, std::size_t{first->frame.shape_bytes});
  ASSERT_GE(bytes.size(), first->frame.shape_bytes);
}

TEST_F(X11Capture, StillDesktopTimesOut) {
  ASSERT_TRUE(capture_->acquire(0).has_value());
  bool timed_out = false;
  // The first acquire took the initial frame; with nothing changing, some later acquire must
  // return Timeout.
  for (int i = 0; i < PATIENCE && !timed_out; ++i) {
    auto result = capture_->acquire(20);
    ASSERT_TRUE(result.has_value());
    ASSERT_NE(result->status, AcquireStatus::AccessLost);
    timed_out = result->status == AcquireStatus::Timeout;
  }
  EXPECT_TRUE(timed_out);
}

TEST_F(X11Capture, RootColourShowsInTheImageAndThePrepPass) {
  ASSERT_TRUE(capture_->acquire(0).has_value());
  run("/usr/bin/xsetroot", {"-solid", "#0000ff"});
  // Blue first, then red, so red can only appear once the capture has caught a real change.
  ASSERT_TRUE(acquire_until([&](const CaptureFrame& f) { return f.present_us != 0 && center_pixel() == 0x0000FF; }));
  run("/usr/bin/xsetroot", {"-solid", "red"});
  ASSERT_TRUE(acquire_until([&](const CaptureFrame& f) { return f.present_us != 0 && center_pixel() == 0xFF0000; }));

  // Converted with the pointer hidden away: red everywhere.
  const DesktopImage image = capture_->image();
  test::Nv12Buffer out(image.width, image.height);
  PrepScratch scratch;
  // Rotation 0, no cursor: every output pixel is red, which the reference tests put at Y 63, U
  // 102, V 240.
  ASSERT_TRUE(prep_fast(image, {image.width, image.height, 0, 1.0f}, nullptr, {}, out.target(), scratch));
  EXPECT_NEAR(out.y(640, 360), 63, 1);
  // Chroma (320, 180) covers the centre pixel (640, 360) at half resolution.
  EXPECT_NEAR(out.u(320, 180), 102, 1);
  EXPECT_NEAR(out.v(320, 180), 240, 1);
}

TEST_F(X11Capture, PointerMovesAndItsPixelsLandWhereExpected) {
  run("/usr/bin/xsetroot", {"-solid", "red"});
  ASSERT_TRUE(capture_->acquire(0).has_value());
  run("/usr/bin/xdotool", {"mousemove", "100", "200"});
  CaptureFrame at_first;
  // The lambda stores every frame it sees, so at_first holds the matching one once it returns
  // true.
  ASSERT_TRUE(acquire_until([&](const CaptureFrame& f) {
    at_first = f;
    // The reported x may lie up to 40 pixels left of the requested 100 and y at or above 200,
    // since the frame's position need not be the requested point.
    return f.pointer_update_us != 0 && f.pointer_visible && f.pointer_x > 60 && f.pointer_x <= 100 && f.pointer_y <= 200;
  }));
  run("/usr/bin/xdotool", {"mousemove", "300", "250"});
  CaptureFrame at_second;
  ASSERT_TRUE(acquire_until([&](const CaptureFrame& f) {
    at_second = f;
    // The second move is (+200, +50), so the reported position must shift by exactly the same
    // amount.
    return f.pointer_update_us != 0 && f.pointer_x - at_first.pointer_x == 200;
  }));
  EXPECT_EQ(at_second.pointer_y - at_first.pointer_y, 50);
  EXPECT_TRUE(at_second.pointer_visible);

  // The shape over the red desktop, through the prep pass: an opaque shape pixel shows as itself.
  ASSERT_EQ(center_pixel(), 0xFF0000u);
  std::vector<std::uint8_t> bytes;
  auto shape = capture_->pointer_shape(bytes);
  ASSERT_TRUE(shape.has_value());
  CursorPlanes planes;
  convert_pointer_shape(planes, *shape, bytes);
  std::uint32_t cx = 0, cy = 0;
  bool found = false;
  // The scan goes row by row and stops at the first fully opaque shape pixel, whose colour passes
  // through the prep pass unchanged.
  for (std::uint32_t y = 0; y < planes.height && !found; ++y)
    for (std::uint32_t x = 0; x < planes.width && !found; ++x)
      if (planes.blend_at(x, y)[3] == 255) {
        cx = x;
        cy = y;
        found = true;
      }
  ASSERT_TRUE(found) << "the pointer shape has no opaque pixel";
  const DesktopImage image = capture_->image();
  test::Nv12Buffer out(image.width, image.height);
  PrepScratch scratch;
  const PointerState pointer{at_second.pointer_x, at_second.pointer_y, true};
  ASSERT_TRUE(prep_fast(image, {image.width, image.height, 0, 1.0f}, &planes, pointer, out.target(), scratch));
  const std::uint8_t* b = planes.blend_at(cx, cy);
  const Rgb colour{b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f};
  // The shape pixel lands at the pointer position plus its offset; near (300, 250) both stay
  // positive, so the unsigned casts hold.
  const auto px = static_cast<std::uint32_t>(pointer.x + static_cast<std::int32_t>(cx));
  const auto py = static_cast<std::uint32_t>(pointer.y + static_cast<std::int32_t>(cy));
  // luma_of gives the expected Y of that shape colour within one level.
  EXPECT_NEAR(out.y(px, py), luma_of(colour), 1.0);
  // Far from the pointer the desktop is untouched red.
  EXPECT_NEAR(out.y(1000, 600), 63, 1);
}

// Keeps the encoder input's luma at one spot for every picture.
class SpotEncoder final : public CaptureEncoder {
 public:
  // Three inputs at the plan's picture size match input_count; each starts out filled with 0xEE.
  SpotEncoder(const EncoderPlan& plan, std::uint32_t x, std::uint32_t y) : x_(x), y_(y) {
    for (auto& input : inputs_) input = std::make_unique<test::Nv12Buffer>(plan.picture.width, plan.picture.height);
  }
  std::uint32_t kbps() const override { return 6666; }
  std::uint32_t input_count() const override { return 3; }
  Nv12Target input(std::uint32_t index) override { return inputs_[index]->target(); }
  // Records the luma at the spot, runs the hook, and marks the result a keyframe when forced or on
  // the first picture, numbering pictures in order.
  std::expected<EncodedOutput, std::string> encode(std::uint32_t index, bool force_idr, std::uint32_t) override {
    spots.push_back(inputs_[index]->y(x_, y_));
    if (after_encode) after_encode(spots);
    return EncodedOutput{bytes_, force_idr || count_ == 0, count_++};
  }
  void release_output() override {}
  std::expected<void, std::string> set_bitrate(std::uint32_t) override { return {}; }

  std::vector<std::uint8_t> spots;
  std::function<void(const std::vector<std::uint8_t>& spots)> after_encode;

 private:
  std::uint32_t x_, y_;
  std::unique_ptr<test::Nv12Buffer> inputs_[3];
  // A fixed 1000-byte payload of ones that every encode returns.
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(1000, 1);
  std::uint64_t count_ = 0;
};

TEST_F(X11Capture, PipelineEncodesTheRedDesktopAndStaysQuietWhenStill) {
  run("/usr/bin/xsetroot", {"-solid", "#00ff00"});
  std::atomic<std::uint8_t> stop{0};
  // stop and idr_request live here; the pipeline reads them and the encoder hook below writes
  // them.
  HostShared shared{stop, std::make_shared<HostState>(), 0};
  test::RecordingOutlet outlet;
  SpotEncoder* encoder = nullptr;
  CaptureDevices devices;
  // The pipeline calls this hook when it starts, so encoder is set only after start() succeeds.
  devices.open_encoder = [&](ScreenCapture&, const EncoderPlan& plan) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
    auto made = std::make_unique<SpotEncoder>(plan, 1000, 600);
    encoder = made.get();
    return made;
  };
  // The pipeline takes over the fixture's capture; capture_ is empty from here on.
  CapturePipeline pipeline(shared, system_clock(), outlet, {}, devices, std::move(capture_));
  ASSERT_TRUE(pipeline.start().has_value());
  EXPECT_EQ(pipeline.fps(), 60u);
  // Turns until the first picture is encoded; green is Y 173 in limited-range BT.709.
  for (int i = 0; i < PATIENCE && encoder->spots.empty(); ++i) ASSERT_TRUE(pipeline.turn().has_value());
  ASSERT_FALSE(encoder->spots.empty());
  EXPECT_NEAR(encoder->spots.back(), 173, 1);  // green

  run("/usr/bin/xsetroot", {"-solid", "red"});
  // Keeps turning until the red desktop (Y 63) reaches the encoder input.
  for (int i = 0; i < PATIENCE && encoder->spots.back() != 63; ++i) ASSERT_TRUE(pipeline.turn().has_value());
  EXPECT_EQ(encoder->spots.back(), 63);

  // Nothing changes: a few dozen turns bring no picture.
  const std::size_t pictures = encoder->spots.size();
  // With the desktop still, thirty turns must add no picture, and the outlet must have received
  // exactly one packet per picture.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(pipeline.turn().has_value());
  EXPECT_EQ(encoder->spots.size(), pictures);
  EXPECT_EQ(outlet.pushed.size(), pictures);
}

// Keeps the info lines.
class InfoLines final : public LogSink {
 public:
  bool enabled(LogLevel level) const override { return level <= LogLevel::Info; }
  void log(LogLevel, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(X11Capture, ThreadBodyCapturesTheDisplayUntilStopped) {
  // Static because install_log_sink keeps only a pointer; it is detached again once the thread
  // body returns.
  static InfoLines info;  // Xvfb names no preferred mode: the native size is unknown
  install_log_sink(&info);
  run("/usr/bin/xsetroot", {"-solid", "red"});
  // Drops the fixture's capture so that the thread body opens its own through system_capture.
  capture_.reset();
  std::atomic<std::uint8_t> stop{0};
  HostShared shared{stop, std::make_shared<HostState>(), 0};
  test::RecordingOutlet outlet;
  // The encoder is destroyed with the thread's pipeline, so its spots are copied out here on every
  // encode.
  std::vector<std::uint8_t> spots;  // the encoder goes with the pipeline; its findings stay here
  CaptureSystem system = system_capture([&](ScreenCapture&, const EncoderPlan& plan)
                                            -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
    auto made = std::make_unique<SpotEncoder>(plan, 640, 360);
    // Three pictures: the first image, then IDR re-encodes of the still desktop.
    made->after_encode = [&](const std::vector<std::uint8_t>& seen) {
      spots = seen;
      // After three pictures the hook stops the thread; before that it asks for an IDR so the
      // still desktop still yields another picture.
      if (seen.size() >= 3) {
        shared.stop = 1;
      } else {
        shared.idr_request = true;
      }
    };
    return made;
  });
  const auto ran = run_capture_thread(shared, system_clock(), outlet, {}, system);
  install_log_sink(nullptr);
  ASSERT_TRUE(ran.has_value()) << ran.error();
  // All three pictures show red at the centre, Y 63.
  EXPECT_EQ(spots, (std::vector<std::uint8_t>{63, 63, 63}));
  EXPECT_EQ(outlet.pushed.size(), 3u);
  std::lock_guard lock(info.mutex);
  // The start-up info line must name the mode, the 60 fps fallback and the encoder's 6666 kbps.
  EXPECT_NE(std::find(info.lines.begin(), info.lines.end(),
                      "capturing monitor 0 (screen) 1280x720, native unknown, maximum 1280x720, encoding at 60 fps, "
                      "6666 kbps"),
            info.lines.end())
      << ::testing::PrintToString(info.lines);
}

// Turning the output off must surface as AccessLost within PATIENCE tries, and recreate must fail
// until the output is back.
TEST_F(X11Capture, ScreenChangeIsAccessLostUntilTheMonitorReturns) {
  ASSERT_TRUE(capture_->acquire(0).has_value());
  // Xvfb turns the output off but then refuses xrandr's attempt to shrink the screen: the exit
  // code says nothing here.
  test::run_child("/usr/bin/xrandr", {"--output", monitor_.gdi_name, "--off"});
  bool lost = false;
  for (int i = 0; i < PATIENCE && !lost; ++i) {
    auto result = capture_->acquire(50);
    ASSERT_TRUE(result.has_value()) << result.error().text();
    lost = result->status == AcquireStatus::AccessLost;
  }
  EXPECT_TRUE(lost);
  // The capture is recreated in place, as the pipeline does after access was lost.
  auto gone = capture_->recreate();
  ASSERT_FALSE(gone.has_value());
  // With the output off, enumeration finds no monitors, hence "found 0".
  EXPECT_EQ(gone.error().text(), "monitor 0 does not exist; found 0");

  // Restoring the output lets recreate succeed at the old size, and the next acquire brings a
  // fresh frame.
  run("/usr/bin/xrandr", {"--output", monitor_.gdi_name, "--auto"});
  auto back = capture_->recreate();
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(capture_->mode().width, 1280u);
  auto first = capture_->acquire(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, AcquireStatus::Frame);
  EXPECT_NE(first->frame.present_us, 0u);
}

// Index 5 does not exist while one monitor is present, and the error names both numbers.
TEST_F(X11Capture, UnknownMonitorIsRefused) {
  OutputInfo missing = monitor_;
  missing.gdi_name = "no such output";
  missing.index = 5;
  auto capture = open_screen_capture(missing);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().text(), "monitor 5 does not exist; found 1");
}

}  // namespace
}  // namespace glw
