#include "host/capture_pacing.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "host/recreate_retry.hpp"
#include "support/fake_clock.hpp"

namespace glw {
namespace {

constexpr std::uint64_t T = 10'000'000;  // an arbitrary "now"

TEST(CapturePacing, AcquireTimeout) {
  struct Case {
    std::uint32_t fps;
    bool held;
    std::optional<std::uint64_t> last_send;
    std::uint64_t now;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {60, false, std::nullopt, T, 16},    // ceil(16.666) = 17, capped at 16
      {144, false, T, T, 7},               // ceil(6.944)
      {1, false, std::nullopt, T, 16},
      {1000, false, std::nullopt, T, 1},
      {60, true, std::nullopt, T, 0},      // nothing sent yet: encode at once
      {60, true, T, T, 17},                // slot at +16,666: ceil(16.166)
      {60, true, T, T + 16'000, 1},        // 166 us left beyond the slack
      {60, true, T, T + 16'166, 0},        // exactly at the slack
      {60, true, T, T + 50'000, 0},        // slot already passed
      {30, true, T, T, 33},                // cap of 30: ceil(32.833)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acquire_timeout_ms(frame_interval_us(c.fps), c.held, c.last_send, c.now), c.ms)
        << c.fps << " fps, held " << c.held << ", +" << (c.now - T);
  }
}

TEST(CapturePacing, SlotsAllowAFrameHalfAMillisecondEarly) {
  const std::uint64_t interval = frame_interval_us(30);
  ASSERT_EQ(interval, 33'333u);
  EXPECT_TRUE(pacing_allows(std::nullopt, interval, T));
  EXPECT_FALSE(pacing_allows(T, interval, T + 32'832));
  EXPECT_TRUE(pacing_allows(T, interval, T + 32'833));
  EXPECT_TRUE(pacing_allows(T, interval, T + 40'000));
}

TEST(CapturePacing, StillDesktopReencodesOnlyForSpacedIdrRequests) {
  const std::uint64_t interval = frame_interval_us(60);
  struct Case {
    bool request;
    std::optional<std::uint64_t> last_idr;
    std::optional<std::uint64_t> last_send;
    bool reencode;
  };
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, false},  // still desktop, no request: nothing
      {true, std::nullopt, std::nullopt, true},
      {true, T - 99'999, std::nullopt, false},      // IDR under 100 ms ago
      {true, T - 100'000, std::nullopt, true},
      {true, T - 200'000, T - 1'000, false},        // pacing slot not yet come
      {true, T - 200'000, T - 16'166, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(still_desktop_reencodes(c.request, c.last_idr, c.last_send, interval, T), c.reencode);
  }
  // Two requests 50 ms apart: the second waits until 100 ms after the first IDR.
  const std::uint64_t first_idr = T;
  EXPECT_FALSE(idr_spacing_allows(first_idr, T + 50'000));
  EXPECT_TRUE(idr_spacing_allows(first_idr, T + 100'000));
}

TEST(CapturePacing, BitrateFollowsTheTargetAtMostEveryTwoSeconds) {
  BitrateFollower follower;
  std::uint32_t encoder = 15000;
  std::vector<std::uint32_t> applied;
  // The target moves every second for five seconds; 0 means "no target".
  const std::uint32_t targets[] = {12000, 11000, 10000, 0, 9000, 8000};
  for (int s = 0; s < 6; ++s) {
    if (auto kbps = follower.next(targets[s], encoder, T + s * 1'000'000ull)) {
      encoder = *kbps;
      applied.push_back(*kbps);
    }
  }
  EXPECT_EQ(applied, (std::vector<std::uint32_t>{12000, 10000, 9000}));
  EXPECT_EQ(follower.next(encoder, encoder, T + 9'000'000), std::nullopt);
}

TEST(CapturePacing, OversizedFrameCutsTheRateForOneSecond) {
  EXPECT_FALSE(exceeds_frame_cap(2'097'152));
  EXPECT_TRUE(exceeds_frame_cap(2'097'153));

  BitrateFollower follower;
  EXPECT_EQ(follower.cut_after_oversized_frame(15000, T), 11250u);
  // Applied at once even though no spacing has passed, and held while the cut lasts.
  EXPECT_EQ(follower.next(15000, 15000, T + 1), 11250u);
  EXPECT_EQ(follower.next(15000, 11250, T + 999'999), std::nullopt);
  // Lifted at once when it ends, back to the target.
  EXPECT_EQ(follower.next(15000, 11250, T + 1'000'000), 15000u);
  EXPECT_EQ(follower.cut(), std::nullopt);

  struct Case {
    std::uint32_t encoder, cut;
  };
  const Case cases[] = {{2001, 2000}, {2000, 2000}, {10, 2000}, {500000, 375000}, {4003, 3000}};
  for (const Case& c : cases) EXPECT_EQ(BitrateFollower{}.cut_after_oversized_frame(c.encoder, T), c.cut);
}

TEST(CapturePacing, GenerationGrowsOnlyBeyondTheMaximum) {
  const FrameSize maximum{1920, 1080};
  struct Case {
    FrameSize desktop;
    std::optional<FrameSize> native;
    ModeChange change;
  };
  const Case cases[] = {
      {{1280, 720}, FrameSize{1920, 1080}, {{1920, 1080}, false}},
      {{1920, 1080}, FrameSize{1920, 1080}, {{1920, 1080}, false}},
      {{2560, 1440}, FrameSize{1920, 1080}, {{2560, 1440}, true}},
      {{1920, 1200}, FrameSize{2560, 1080}, {{2560, 1200}, true}},
      {{2000, 1000}, std::nullopt, {{2000, 1000}, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_mode_change(c.desktop, maximum, c.native), c.change);
}

TEST(CapturePacing, RecreationRetriesEvery100MsAndWarnsOncePerSecond) {
  test::FakeClock clock;
  const std::uint64_t start = clock.now_us();
  int attempts = 0;
  std::vector<std::uint64_t> warned_at;
  const bool recreated = retry_until_recreated(
      clock,
      [&]() -> std::expected<void, std::string> {
        if (++attempts < 25) return std::unexpected(std::string("busy"));
        return {};
      },
      [] { return false; }, [&](const std::string&) { warned_at.push_back(clock.now_us() - start); });
  ASSERT_TRUE(recreated);
  EXPECT_EQ(attempts, 25);
  EXPECT_EQ(clock.now_us() - start, 24 * RECREATE_RETRY_US);
  EXPECT_EQ(warned_at, (std::vector<std::uint64_t>{0, 1'000'000, 2'000'000}));

  // The stop flag ends the retries after the failure it follows.
  int tries = 0;
  const bool stopped = retry_until_recreated(
      clock, [&]() -> std::expected<void, std::string> { ++tries; return std::unexpected(std::string("busy")); },
      [&] { return tries == 3; }, [](const std::string&) {});
  EXPECT_FALSE(stopped);
  EXPECT_EQ(tries, 3);
}

}  // namespace
}  // namespace glw
