/*
 * Checks the pure arithmetic behind encoder setup: the automatic bitrate from pixel count and
 * frame rate, the frame rate taken from the monitor's refresh and an optional cap, the base and
 * starting rates, and the stream and maximum sizes with their allowed range. Each test is a table
 * of cases fed through one function, with the failing input named in the message.
 */
#include "host/encoder_setup.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace glw {
namespace {

// The table pins the curve: 1080p at 60 is 15000, 720p at 60 truncates to 6666, doubling 1080p's
// rate to 120 adds half again (22500), and 640x480 at 30 and 8192x8192 at 240 land at 2000 and
// 500000.
TEST(EncoderSetup, AutomaticBaseBitrateByPixelsAndFrameRate) {
  struct Case {
    std::uint32_t width, height, fps, kbps;
  };
  const Case cases[] = {
      {1920, 1080, 60, 15000}, {2560, 1440, 60, 25000}, {3840, 2160, 60, 50000}, {1920, 1080, 120, 22500},
      {1280, 720, 30, 4444},   {1280, 720, 60, 6666},   {640, 480, 30, 2000},    {7680, 4320, 60, 200000},
      {8192, 8192, 240, 500000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_base_kbps(c.width, c.height, c.fps), c.kbps) << c.width << "x" << c.height << "@" << c.fps;
  }
}

// The rate is rounded (59940/1000 and 120000/1001 give 60 and 120), a zero denominator is read as
// 1, a cap lowers but never raises the rate, and a zero cap or zero refresh still gives 1, never
// 0.
TEST(EncoderSetup, FrameRateFollowsTheRefreshAndTheCap) {
  struct Case {
    std::uint32_t numerator, denominator;
    std::optional<std::uint32_t> cap;
    std::uint32_t fps;
  };
  const Case cases[] = {
      {60, 1, std::nullopt, 60},  {59940, 1000, std::nullopt, 60}, {144, 0, std::nullopt, 144},
      {60, 1, 30u, 30},           {60, 1, 120u, 60},               {60, 1, 0u, 1},
      {0, 1, std::nullopt, 1},    {120000, 1001, std::nullopt, 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_fps(c.numerator, c.denominator, c.cap), c.fps) << c.numerator << "/" << c.denominator;
  }
}

// The rates are the frame rate, the base bitrate and the starting bitrate; a nonzero target only
// lowers the start, target 0 means none, and an explicit option, even 0, replaces the automatic
// base.
TEST(EncoderSetup, BitrateOptionTargetAndStartingRate) {
  struct Case {
    std::optional<std::uint32_t> option;
    std::uint32_t target;
    EncoderRates rates;
  };
  const Case cases[] = {
      {std::nullopt, 0, {60, 15000, 15000}},
      {std::nullopt, 8000, {60, 15000, 8000}},
      {std::nullopt, 30000, {60, 15000, 15000}},  // a larger target does not raise the start
      {900000u, 0, {60, 900000, 900000}},          // the option is taken unclamped
      {0u, 0, {60, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_encoder_rates({1920, 1080}, 60, 1, std::nullopt, c.option, c.target), c.rates);
  }
}

// The maximum is taken side by side: 1920 from the given maximum and 1200 from the larger desktop
// height; without a maximum the desktop size is used.
TEST(EncoderSetup, MaximumSizeAndStreamSizes) {
  EXPECT_EQ(maximum_size(std::nullopt, {1280, 720}), (FrameSize{1280, 720}));
  EXPECT_EQ(maximum_size(FrameSize{1920, 1080}, {1280, 1200}), (FrameSize{1920, 1200}));

  struct Case {
    FrameSize desktop, maximum;
    bool ok;
    StreamSizes sizes;
  };
  // Both desktop and maximum must have each side within 16..8192, so widths 15 and 70000 and
  // height 8193 are refused.
  const Case cases[] = {
      {{1280, 720}, {1920, 1080}, true, {{1280, 720}, {1920, 1080}}},
      {{1281, 721}, {1281, 721}, true, {{1282, 722}, {1282, 722}}},  // odd sides grow to even
      {{16, 16}, {8192, 8192}, true, {{16, 16}, {8192, 8192}}},
      {{15, 720}, {1280, 720}, false, {}},
      {{1280, 8193}, {1280, 8193}, false, {}},
      {{1280, 720}, {70000, 720}, false, {}},
  };
  for (const Case& c : cases) {
    const auto sizes = stream_sizes(c.desktop, c.maximum);
    ASSERT_EQ(sizes.has_value(), c.ok) << c.desktop.width << "x" << c.desktop.height;
    if (c.ok) {
      EXPECT_EQ(*sizes, c.sizes);
    }
  }
  // The refusal names the desktop's size and the allowed range, so it can be shown to the user as
  // it stands.
  EXPECT_EQ(stream_sizes({15, 720}, {1280, 720}).error(),
            "the desktop is 15x720; only sizes from 16x16 to 8192x8192 can be shared");
}

}  // namespace
}  // namespace glw
