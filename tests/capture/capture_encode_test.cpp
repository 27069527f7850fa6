// The capture_encode thread body over a share's rings: send buffers come from the free ring,
// frames leave through the sender queue, and a refused frame keeps its buffer.
#include "host/capture_encode.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "capture/capture_fakes.hpp"

namespace glw {
namespace {

using test::new_image;

// Only the header's frame number is set, which is enough for the outlet to carry the fragments and
// for the popped frame to be checked against.
FragmentedFrame fragments_of(std::uint32_t frame) {
  FragmentedFrame f;
  f.header.frame = frame;
  return f;
}

// The free ring holds up to four send buffers, while the frame queue takes one frame, which is
// what lets a push be refused.
TEST(RingOutlet, TakesFreeBuffersQueuesFramesAndKeepsARefusedBuffer) {
  auto [free_producer, free_consumer] = ring_pair<SendBuffer>(4);
  auto [frame_producer, frame_consumer] = ring_pair<PacketizedFrame>(1);
  Parker sender;
  RingOutlet outlet(free_consumer, frame_producer, &sender);

  // With the free ring empty, buffer() returns an empty span rather than waiting.
  EXPECT_TRUE(outlet.buffer().empty());  // every buffer is with the sender
  // An empty result from push means the ring took the buffer.
  ASSERT_FALSE(free_producer.push(*SendBuffer::make()).has_value());
  ASSERT_FALSE(free_producer.push(*SendBuffer::make()).has_value());

  const std::span<std::uint8_t> first = outlet.buffer();
  ASSERT_EQ(first.size(), SEND_BUFFER_BYTES);
  EXPECT_EQ(outlet.buffer().data(), first.data());  // asked twice, taken once
  ASSERT_TRUE(outlet.push(fragments_of(7), 7, true));
  EXPECT_FALSE(outlet.holds_buffer());

  const std::span<std::uint8_t> second = outlet.buffer();
  ASSERT_NE(second.data(), first.data());
  EXPECT_FALSE(outlet.push(fragments_of(8), 8, false));  // the queue holds one frame only
  EXPECT_TRUE(outlet.holds_buffer());
  EXPECT_EQ(outlet.buffer().data(), second.data());  // the kept buffer comes first

  auto queued = frame_consumer.pop();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->frame, 7u);
  EXPECT_TRUE(queued->config_changed);
  EXPECT_EQ(queued->fragments.header.frame, 7u);
  // The queued frame carries the buffer that was taken for it, not a copy.
  EXPECT_EQ(queued->buffer.span().data(), first.data());
  // Popping frame 7 frees the queue, so frame 9 leaves with the buffer kept from the refused push.
  EXPECT_TRUE(outlet.push(fragments_of(9), 9, false));
  EXPECT_EQ(frame_consumer.pop()->buffer.span().data(), second.data());
}

// Everything one capture_encode run needs: a fake clock, the stop flag that the scripted capture
// raises once its script runs out, the HostShared the run publishes into, the encoder log, and the
// consumer end of the frame queue for the test to read.
struct Share {
  test::FakeClock clock;
  std::atomic<std::uint8_t> stop{0};
  std::shared_ptr<HostShared> shared = std::make_shared<HostShared>(stop, std::make_shared<HostState>(), 0);
  test::EncoderLog log;
  Parker sender;
  std::optional<RingConsumer<PacketizedFrame>> frames;

  // One 64 x 32 monitor whose capture plays `script` and then stops the share.
  CaptureSystem system(std::deque<test::ScriptStep> script) {
    CaptureSystem s;
    s.raise_priority = false;
    s.enumerate = []() -> std::expected<std::vector<OutputInfo>, DeviceError> {
      std::vector<OutputInfo> outputs(1);
      outputs[0].gdi_name = "fake0";
      return outputs;
    };
    // Each opened capture gets a copy of the script, and its stop_when_done points at the share's
    // flag, so the run ends once the script is drained.
    s.open_capture = [this, script](const OutputInfo&) -> std::expected<std::unique_ptr<ScreenCapture>, DeviceError> {
      auto capture = std::make_unique<test::ScriptedCapture>(clock, 64, 32, script);
      capture->stop_when_done = &stop;
      return capture;
    };
    // Each plan handed to open_encoder is logged, which lets a test see whether an encoder was
    // opened at all.
    s.open_encoder = [this](ScreenCapture&, const EncoderPlan& plan) -> std::expected<std::unique_ptr<CaptureEncoder>, std::string> {
      log.plans.push_back(plan);
      return std::make_unique<test::RecordingEncoder>(clock, log, plan);
    };
    return s;
  }

  // Pushes `buffers` send buffers into a free ring of four and builds a frame queue of four whose
  // consumer end stays in `frames`.
  CaptureEncodeIo io(std::size_t monitor, std::size_t buffers) {
    auto [free_producer, free_consumer] = ring_pair<SendBuffer>(4);
    for (std::size_t i = 0; i < buffers; ++i) EXPECT_FALSE(free_producer.push(*SendBuffer::make()).has_value());
    auto [frame_producer, frame_consumer] = ring_pair<PacketizedFrame>(4);
    frames.emplace(std::move(frame_consumer));
    return CaptureEncodeIo{shared, monitor, std::nullopt, std::nullopt, std::move(free_consumer),
                           std::move(frame_producer), &sender, &clock};
  }
};

TEST(CaptureEncode, FramesReachTheSenderQueueAndTheStreamIsPublished) {
  Share s;
  const auto ran = run_capture_encode(s.io(0, 2), s.system({new_image(), new_image({0, 0, 0}, 20'000),
                                                            new_image({255, 255, 255}, 20'000)}));
  ASSERT_TRUE(ran.has_value()) << fmt_host_error(ran.error());
  EXPECT_EQ(s.shared->capture_info(), (CaptureInfo{1, 60, 2'097'152, 64, 32, 64, 32, 0}));
  // Two buffers: two frames queued, the third finds no buffer and is skipped.
  std::vector<std::uint32_t> numbers;
  while (auto frame = s.frames->pop()) {
    EXPECT_EQ(frame->fragments.header.frame, frame->frame);
    EXPECT_EQ(frame->buffer.length, SEND_BUFFER_BYTES);
    numbers.push_back(frame->frame);
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 1}));
  // The RecordingEncoder marks its first output as an IDR, so a last IDR must have been published.
  EXPECT_TRUE(unpack_last_idr(s.shared->last_idr.load()).has_value());
}

// Enumeration finds one output, so monitor 5 must fail before any encoder plan is made and before
// any capture is published (present stays 0).
TEST(CaptureEncode, AMissingMonitorEndsTheShareWithItsNumbers) {
  Share s;
  const auto ran = run_capture_encode(s.io(5, 4), s.system({new_image()}));
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(fmt_host_error(ran.error()), "monitor 5 does not exist; found 1");
  EXPECT_TRUE(s.log.plans.empty());
  EXPECT_EQ(s.shared->capture_info().present, 0u);
}

}  // namespace
}  // namespace glw
