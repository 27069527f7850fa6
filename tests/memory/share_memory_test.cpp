// A share where memory ran out (every allocation from a given size on fails, as under a memory
// limit): its large buffers are nothing rather than an exception, and the share ends with an
// error that says so.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "host/run_host.hpp"
#include "host/sender.hpp"
#include "platform/nv12_picture.hpp"
#include "platform/plane_slot.hpp"
#include "proto/reassembly.hpp"
#include "support/allocation_control.hpp"

#ifndef _WIN32
#include "platform/video_encoder.hpp"
#endif

namespace glw {
namespace {

using test::RefuseAllocations;

// A share refused its send buffers, or the sender's room to seal a frame, ends before any
// thread starts, with the error naming the buffers.
TEST(OutOfMemory, AShareWithoutMemoryForItsBuffersEndsBeforeAnyThreadWithAnErrorThatSaysSo) {
  const struct Case {
    const char* name;
    std::size_t refused_from;
    const char* error;
  } cases[] = {
      {"the send buffers", SEND_BUFFER_BYTES, "allocating the send buffers: out of memory"},
      {"the sealed frame", SEND_BUFFER_BYTES + 1, "allocating the sealed frame buffer: out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSeams seams = default_host_seams();
    seams.audio_capture = {};
    seams.http = {};
    seams.signal = {};
    seams.console = {};
    seams.invite_ipv4 = [] { return std::optional<IpAddr>(); };
    seams.capture_encode = [](CaptureEncodeIo) { return HostResult{}; };
    int spawned = 0;
    seams.spawn = [&spawned](std::string_view, std::function<void()>) -> IoResult<std::thread> {
      ++spawned;
      return std::unexpected(IoError::other("no thread in this test"));
    };
    HostOptions options;
    options.bind = IpAddr::v4_loopback();
    options.port = 0;
    options.audio = false;
    std::atomic<std::uint8_t> stop{0};
    HostResult result;
    {
      const RefuseAllocations refusal(c.refused_from);
      result = run_host(options, stop, std::make_shared<HostState>(), seams);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(fmt_host_error(result.error()), c.error);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(stop.load(), 0);
  }
}

// The buffers themselves: nothing where the memory is not there, whole where it is.
TEST(OutOfMemory, LargeBuffersAreNothingWithoutTheMemory) {
  {
    const RefuseAllocations refusal(1'000'000);
    EXPECT_FALSE(SendBuffer::make().has_value());
    EXPECT_FALSE(Nv12Picture::allocate(1920, 1080).has_value());
    EXPECT_FALSE(CpuPlaneSlot::allocate(1920, 1080).has_value());
    EXPECT_FALSE(FrameBuffer(2'000'000));
    EXPECT_EQ(Reassembler::create(2'097'152, 12, 16'666), nullptr);
    EXPECT_FALSE(ByteArray::allocate(1'000'000).has_value());
  }
  EXPECT_TRUE(SendBuffer::make().has_value());
  const auto picture = Nv12Picture::allocate(1920, 1080);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->luma.size(), 1920u * 1080u);
  EXPECT_EQ(picture->chroma.size(), 1920u * 540u);
  EXPECT_NE(Reassembler::create(2'097'152, 12, 16'666), nullptr);
}

#ifndef _WIN32
// The Linux encoder's own pictures come first: without them the opening is an error, before
// libx265 is asked for anything.
TEST(OutOfMemory, AnEncoderWithoutMemoryForItsPicturesIsAnErrorThatSaysSo) {
  EncoderParams params;
  params.width = params.max_width = 1920;
  params.height = params.max_height = 1080;
  params.fps = 30;
  params.kbps = 8000;
  const RefuseAllocations refusal(1920 * 1080);
  auto encoder = open_video_encoder(params, 3);
  ASSERT_FALSE(encoder.has_value());
  EXPECT_EQ(encoder.error().text(), "out of memory for the encoder's pictures");
}
#endif

}  // namespace
}  // namespace glw
