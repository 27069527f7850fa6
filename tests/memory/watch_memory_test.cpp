// A watch where memory ran out (every allocation from a given size on fails, as under a memory
// limit): the watch ends with an error that says so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "receiver_harness.hpp"
#include "support/allocation_control.hpp"

#ifndef _WIN32
#include "platform/video_decoder.hpp"
#endif

namespace glw {
namespace {

using test::RefuseAllocations;

// A watch refused its frame buffers ends with an error that says so: at its start, and when a
// new Config asks for larger frames.
TEST(OutOfMemory, AWatchWithoutMemoryForItsFrameBuffersEndsWithAnErrorThatSaysSo) {
  const std::string error = "allocating the frame buffers: out of memory";
  Config config = test::stream_config();
  config.max_frame_bytes = 2'097'152;
  {
    const RefuseAllocations refusal(config.max_frame_bytes);
    test::ReceiverHarness at_start(config);
    ASSERT_TRUE(at_start.start_error.has_value());
    EXPECT_EQ(fmt_viewer_error(*at_start.start_error), error);
  }
  test::ReceiverHarness watching;
  ASSERT_FALSE(watching.start_error.has_value()) << fmt_viewer_error(*watching.start_error);
  std::optional<ReceiverEnd> end;
  {
    const RefuseAllocations refusal(config.max_frame_bytes);
    config.generation = 2;
    end = watching.message(config);
  }
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->has_value());
  EXPECT_EQ(fmt_viewer_error(end->error()), error);
}

#ifndef _WIN32
// The Linux decoder's copy of an access unit: an access unit it has no memory for is not decoded,
// and says why, and the next one that fits is.
TEST(OutOfMemory, ADecoderWithoutMemoryForAnAccessUnitSaysSo) {
  auto session = open_decoder_session(OutputInfo{});
  ASSERT_TRUE(session.has_value()) << session.error().text();
  ASSERT_TRUE((*session)->recreate(640, 360).has_value());
  const std::vector<std::uint8_t> unit(600'000, 0x5A);
  {
    const RefuseAllocations refusal(500'000);
    auto fed = (*session)->feed(unit, 1);
    ASSERT_FALSE(fed.has_value());
    EXPECT_EQ(fed.error().text(), "out of memory for an access unit");
  }
  EXPECT_TRUE((*session)->feed(unit, 2).has_value());
}
#endif

}  // namespace
}  // namespace glw
