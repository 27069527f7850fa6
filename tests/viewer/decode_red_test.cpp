// A red desktop through the whole viewer path on this machine's codecs: x265 encodes on the
// host's side, our fragmenting and the receiver core carry the frames, the decoder loop feeds
// libavcodec and copies the pictures into plane slots, where red must still be red.
#include <gtest/gtest.h>

#include "platform/video_encoder.hpp"
#include "receiver_harness.hpp"
#include "support/fake_clock.hpp"
#include "viewer/decoder_loop.hpp"

namespace glw {
namespace {

TEST(DecodeRed, ARedDesktopDecodesRed) {
  constexpr std::uint32_t W = 320, H = 240;
  EncoderParams params;
  params.width = params.max_width = W;
  params.height = params.max_height = H;
  params.fps = 60;
  params.kbps = 2000;
  auto encoder = open_video_encoder(params, 1);
  ASSERT_TRUE(encoder.has_value()) << encoder.error().text();
  auto session = open_decoder_session(OutputInfo{});
  ASSERT_TRUE(session.has_value()) << session.error().text();

  auto config = test::stream_config(1, 1);
  config.width = config.max_width = W;
  config.height = config.max_height = H;
  test::ReceiverHarness host_side(config);
  ASSERT_TRUE(host_side.core);

  std::vector<std::unique_ptr<CpuPlaneSlot>> slots;
  DecoderPorts ports;
  ports.session = session->get();
  for (int i = 0; i < 3; ++i) {
    // Three CPU slots of the stream's size, which the decoder loop copies each decoded picture
    // into.
    slots.push_back(std::make_unique<CpuPlaneSlot>(*CpuPlaneSlot::allocate(W, H)));
    ports.slots.push_back(slots.back().get());
  }
  ports.plane_width = W;
  ports.plane_height = H;
  // Limits well above 320 x 240, so the decoder is never asked for a smaller size.
  ports.limit_width = 4096;
  ports.limit_height = 4096;
  ports.stream = host_side.stream;
  ports.decode = &host_side.decode.second;
  ports.returns = &host_side.returns.first;
  test::FakeClock clock;
  ports.clock = &clock;
  DecoderLoop loop(std::move(ports));

  std::uint32_t published = 0;
  // The slot index handed to take_plane_slot as the one currently held; it is replaced by each
  // slot returned.
  std::uint8_t shown = 2;
  for (std::uint32_t f = 1; f <= 6; ++f) {
    (*encoder)->cpu_input(0)->fill(63, 102, 240);
    auto picture = (*encoder)->encode(0, f == 1, 1000);
    ASSERT_TRUE(picture.has_value()) << picture.error().text();
    test::FrameShape shape;
    shape.frame = f;
    shape.keyframe = f == 1;
    const auto datagrams = test::frame_datagrams(shape, picture->bytes);
    picture->release();
    for (const auto& d : datagrams) EXPECT_FALSE(host_side.inner(d).has_value());
    // 16,666 µs is one frame interval at the encoder's 60 fps.
    host_side.advance(16'666);
    // Steps until Idle so every picture the frame produced has reached a slot before the check.
    for (;;) {
      auto turn = loop.step(clock.now_us());
      ASSERT_TRUE(turn.has_value()) << fmt_viewer_error(turn.error());
      if (*turn == DecoderLoop::Turn::Idle) break;
    }
    if (auto slot = take_plane_slot(*host_side.stream, shown)) {
      shown = *slot;
      ++published;
      const auto& pic = slots[shown]->picture();
      ASSERT_EQ(pic.width, W);
      ASSERT_EQ(pic.height, H);
      double y = 0, u = 0, v = 0;
      for (auto s : pic.luma) y += s;
      // Chroma is read as interleaved pairs, so U and V are each averaged over chroma.size() / 2
      // samples.
      for (std::size_t i = 0; i + 1 < pic.chroma.size(); i += 2) {
        u += pic.chroma[i];
        v += pic.chroma[i + 1];
      }
      y /= double(pic.luma.size());
      u /= double(pic.chroma.size() / 2);
      v /= double(pic.chroma.size() / 2);
      EXPECT_NEAR(y, 63, 3);
      EXPECT_NEAR(u, 102, 3);
      EXPECT_NEAR(v, 240, 3);
    }
  }
  // Six frames must yield at least one published picture, and decode_errors must stay at zero.
  EXPECT_GE(published, 1u);
  EXPECT_EQ(host_side.stream->decode_errors.load(), 0u);
}

}  // namespace
}  // namespace glw
