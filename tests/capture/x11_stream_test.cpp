// Linux: the whole capture side on Xvfb: X11 capture, the prep pass, libx265 and fragmenting,
// with the frames put back together from their datagrams and decoded with libavcodec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/capture_pipeline.hpp"
#include "host/seam_encoder.hpp"
#include "platform/outputs.hpp"
#include "platform/plane_slot.hpp"
#include "platform/screen_capture.hpp"
#include "platform/video_decoder.hpp"
#include "proto/media.hpp"
#include "support/child_process.hpp"

namespace glw {
namespace {

// Rebuilds each pushed frame from the Video datagrams in its buffer.
class ReassemblingOutlet final : public FrameOutlet {
 public:
  // The fragmenter writes its datagrams into this span, and push reads them back from the same
  // storage, so datagram i always starts at i * MAX_PLAIN_DATAGRAM.
  std::span<std::uint8_t> buffer() override { return bytes_; }
  // Only the first data_shards datagrams are read, and the last two arguments are ignored. If any
  // datagram fails read_video, the frame is dropped and false is returned.
  bool push(const FragmentedFrame& fragments, std::uint32_t, bool) override {
    std::vector<std::uint8_t> frame;
    for (std::uint32_t i = 0; i < fragments.data_shards; ++i) {
      // Each datagram but the last is a full MAX_PLAIN_DATAGRAM long. For example, with 3 shards
      // the reads are MAX bytes at offset 0, MAX bytes at offset MAX, and last_datagram_length
      // bytes at offset 2 * MAX.
      const std::size_t length = i + 1 == fragments.data_shards ? fragments.last_datagram_length : MAX_PLAIN_DATAGRAM;
      auto datagram = read_video(std::span<const std::uint8_t>(bytes_).subspan(i * MAX_PLAIN_DATAGRAM, length));
      if (!datagram) return false;
      frame.insert(frame.end(), datagram->payload.begin(), datagram->payload.end());
    }
    // Trims the joined payloads to the header's frame_length, so bytes past the frame's end are
    // dropped; a shorter join would be zero-padded.
    frame.resize(fragments.header.frame_length);
    frames.push_back({std::move(frame), fragments.header.keyframe()});
    return true;
  }
  struct Frame {
    std::vector<std::uint8_t> bytes;
    bool keyframe = false;
  };
  std::vector<Frame> frames;

 private:
  // A fixed capacity handed out by buffer(); it is never grown.
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(2'140'800);
};

// A failed ASSERT here returns only from this helper, with the child's stderr in the message.
void run(const std::string& program, const std::vector<std::string>& args) {
  const test::ChildResult r = test::run_child(program, args);
  ASSERT_EQ(r.exit_code, 0) << program << ": " << r.err;
}

TEST(X11Stream, RedDesktopAndPointerSurviveEncodingAndDecoding) {
  // Needs the display prepared by its own Xvfb run.
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R capture_x11)";
  // The pointer starts at 1200,700, away from the centre pixel sampled first.
  run("/usr/bin/xsetroot", {"-solid", "red"});
  run("/usr/bin/xdotool", {"mousemove", "1200", "700"});
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs && !outputs->empty());
  auto capture = open_screen_capture((*outputs)[0]);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();

  std::atomic<std::uint8_t> stop{0};

  HostShared shared{stop, std::make_shared<HostState>(), 0};
  ReassemblingOutlet outlet;
  CaptureDevices devices;
  devices.open_encoder = open_seam_encoder;
  CapturePipeline pipeline(shared, system_clock(), outlet, {}, devices, std::move(*capture));
  ASSERT_TRUE(pipeline.start().has_value());
  // With no options, start() leaves this encoder rate in the shared state.
  EXPECT_EQ(shared.encoder_kbps.load(), 6666u);
  // Turns until the first frame arrives, capped at 200 turns; that first frame must be a keyframe.
  for (int i = 0; i < 200 && outlet.frames.empty(); ++i) ASSERT_TRUE(pipeline.turn().has_value());
  ASSERT_FALSE(outlet.frames.empty());
  EXPECT_TRUE(outlet.frames[0].keyframe);

  auto decoder = open_decoder_session(OutputInfo{});
  ASSERT_TRUE(decoder.has_value()) << decoder.error().text();
  ASSERT_TRUE((*decoder)->recreate(1280, 720).has_value());
  CpuPlaneSlot slot = *CpuPlaneSlot::allocate(1280, 720);
  // Feeds every collected frame in order and copies each picture that comes out into slot, so slot
  // holds the last one. It then clears the frames and requires at least one picture.
  auto decode_all = [&] {
    bool any = false;
    for (const auto& f : outlet.frames) {
      auto decoded = (*decoder)->feed(f.bytes, 0);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      if (*decoded) {
        ASSERT_TRUE((*decoder)->copy_to_slot(**decoded, slot).has_value());
        any = true;
      }
    }
    outlet.frames.clear();
    ASSERT_TRUE(any);
  };
  decode_all();
  const Nv12Picture& picture = slot.picture();
  ASSERT_EQ(picture.width, 1280u);
  // Samples the centre, row 360 times stride 1280 plus column 640. Pure red gives 16 + 219/255 ×
  // 0.2126 × 255 ≈ 62.6 with the luma formula below.
  EXPECT_NEAR(picture.luma[360 * 1280 + 640], 63, 3);
  // NV12 interleaves Cb,Cr at half height, so row 180 byte 640 is Cb and 641 is Cr. For BT.709 red
  // these are about 128 − 0.1146 × 224 ≈ 102 and 128 + 0.5 × 224 = 240.
  EXPECT_NEAR(picture.chroma[180 * 1280 + 640], 102, 3);
  EXPECT_NEAR(picture.chroma[180 * 1280 + 641], 240, 3);

  // The pointer moved onto the middle: its opaque pixels show where a second look at the
  // pointer says they are.
  run("/usr/bin/xdotool", {"mousemove", "640", "360"});
  for (int i = 0; i < 200 && outlet.frames.empty(); ++i) ASSERT_TRUE(pipeline.turn().has_value());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pipeline.turn().has_value());  // let the picture settle
  decode_all();
  // A second capture reads the pointer's position and shape independently of the pipeline.
  auto look = open_screen_capture((*outputs)[0]);
  ASSERT_TRUE(look.has_value());
  auto seen = (*look)->acquire(0);
  ASSERT_TRUE(seen.has_value() && seen->status == AcquireStatus::Frame);
  std::vector<std::uint8_t> bytes;
  auto shape = (*look)->pointer_shape(bytes);
  ASSERT_TRUE(shape.has_value());
  int checked = 0;
  for (std::uint32_t y = 0; y < shape->height; ++y) {
    for (std::uint32_t x = 0; x < shape->width; ++x) {
      // Rows are pitch bytes apart with 4 bytes per pixel. Byte 3 is tested as alpha, and bytes 2,
      // 1 and 0 take the red, green and blue weights.
      const std::uint8_t* p = &bytes[std::size_t{y} * shape->pitch + x * 4];
      if (p[3] != 255) continue;
      // BT.709 limited-range luma: white gives 235 and black gives 16.
      const double luma = 16.0 + 219.0 / 255.0 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]);
      const std::int32_t px = seen->frame.pointer_x + static_cast<std::int32_t>(x);
      const std::int32_t py = seen->frame.pointer_y + static_cast<std::int32_t>(y);
      // Compression softens single-pixel edges: compare the pointer's solid inside only.
      if (std::abs(luma - 63.0) > 100.0) {
        EXPECT_NEAR(picture.luma[static_cast<std::size_t>(py) * 1280 + static_cast<std::size_t>(px)], luma, 40.0)
            << x << "," << y;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);

  // A still desktop sends nothing; an IDR request brings one keyframe.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pipeline.turn().has_value());
  outlet.frames.clear();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(pipeline.turn().has_value());
  EXPECT_TRUE(outlet.frames.empty());
  // Within 20 turns exactly one frame must arrive, and it must be a keyframe.
  shared.idr_request = true;
  for (int i = 0; i < 20 && outlet.frames.empty(); ++i) ASSERT_TRUE(pipeline.turn().has_value());
  ASSERT_EQ(outlet.frames.size(), 1u);
  EXPECT_TRUE(outlet.frames[0].keyframe);
}

}  // namespace
}  // namespace glw
