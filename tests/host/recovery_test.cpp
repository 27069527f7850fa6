// Keyframe requests: an IDR already on its way covers a request; a viewer that keeps asking is
// held to one IDR per second until it has been quiet for 10 s.
#include <gtest/gtest.h>

#include "host/host_shared.hpp"
#include "host/recovery.hpp"

namespace glw {
namespace {

constexpr std::uint64_t T = 5'000'000'000;  // any time well after start
constexpr std::uint64_t MS = 1000;

struct Case {
  const char* name;
  std::uint32_t rtt_us;
  std::optional<std::uint64_t> idr_age_us;  // none: no IDR yet
  std::uint32_t idr_frame;
  RecoveryAsk ask;
  bool first_valid;
  std::uint32_t first_frame;
  RecoveryOutcome expected;
};

TEST(LimitRecovery, InFlightTable) {
  using enum RecoveryOutcome;
  const Case cases[] = {
      {"older frame, IDR 100 ms old, rtt 30 ms", 30'000, 100 * MS, 101, {true, 100, false}, false, 0, InFlight},
      {"older frame, IDR 150 ms old, rtt 30 ms", 30'000, 150 * MS, 101, {true, 100, false}, false, 0, Grant},
      {"rtt 1 s: 1.099 s is in flight", 1'000'000, 1'099 * MS, 101, {true, 100, false}, false, 0, InFlight},
      {"rtt 1 s: 1.1 s is not", 1'000'000, 1'100 * MS, 101, {true, 100, false}, false, 0, Grant},
      {"rtt above 1 s still caps at 1.1 s", 2'000'000, 1'050 * MS, 101, {true, 100, false}, false, 0, InFlight},
      {"no rtt: 99 ms", 0, 99 * MS, 101, {true, 100, false}, false, 0, InFlight},
      {"no rtt: 100 ms", 0, 100 * MS, 101, {true, 100, false}, false, 0, Grant},
      {"newest is the IDR's own frame", 30'000, 10 * MS, 100, {true, 100, false}, false, 0, Grant},
      {"newest is past the IDR", 30'000, 10 * MS, 90, {true, 100, false}, false, 0, Grant},
      {"frame numbers wrap", 30'000, 10 * MS, 2, {true, 0xFFFF'FFF0u, false}, false, 0, InFlight},
      {"start, nothing sent yet", 30'000, 10 * MS, 50, {false, 0, true}, false, 0, Grant},
      {"start, the IDR is the first frame sent", 30'000, 10 * MS, 50, {false, 0, true}, true, 50, InFlight},
      {"start, the IDR came before the first frame", 30'000, 10 * MS, 49, {false, 0, true}, true, 50, Grant},
      {"nothing known counts like a start", 30'000, 10 * MS, 60, {false, 7, false}, true, 50, InFlight},
      {"no IDR at all", 30'000, std::nullopt, 0, {true, 100, false}, false, 0, Grant},
  };
  for (const auto& c : cases) {
    RecoveryLimiter limiter;
    std::optional<IdrMark> idr;
    if (c.idr_age_us) idr = IdrMark{T - *c.idr_age_us, c.idr_frame};
    EXPECT_EQ(limit_recovery(limiter, c.ask, T, idr, c.first_valid, c.first_frame, c.rtt_us), c.expected) << c.name;
    EXPECT_EQ(limiter.total, 1u) << c.name;
    EXPECT_EQ(limiter.fill, c.expected == Grant ? 1u : 0u) << c.name;  // ignored requests are not recorded
  }
}

TEST(DecideRecovery, TheMillisecondStampWrapsAt2To31) {
  // The IDR was stamped 50 ms before the stamp wraps; 100 ms later the wrapped difference is 100 ms.
  const std::uint64_t idr_time = ((std::uint64_t{1} << 31) - 50) * MS;
  const std::uint64_t now = idr_time + 100 * MS;
  const std::uint64_t word = pack_last_idr(101, idr_time);
  const auto mark = idr_mark(word, now);
  ASSERT_TRUE(mark);
  EXPECT_EQ(now - mark->time, 100 * MS);
  RecoveryLimiter limiter;
  EXPECT_EQ(decide_recovery(limiter, {true, 100, false}, now, word, 0, 1, 30'000).outcome, RecoveryOutcome::InFlight);
  RecoveryLimiter other;
  EXPECT_EQ(decide_recovery(other, {true, 100, false}, now + 50 * MS, word, 0, 1, 30'000).outcome,
            RecoveryOutcome::Grant);
}

TEST(DecideRecovery, TheFirstFrameWordCountsOnlyForTheSlotsEpoch) {
  const std::uint64_t word = pack_last_idr(50, T - 10 * MS);
  RecoveryLimiter a, b;
  EXPECT_EQ(decide_recovery(a, {false, 0, true}, T, word, pack_first_frame(2, 50), 2, 0).outcome, RecoveryOutcome::InFlight);
  EXPECT_EQ(decide_recovery(b, {false, 0, true}, T, word, pack_first_frame(1, 50), 2, 0).outcome, RecoveryOutcome::Grant);
}

TEST(DecideRecovery, TheFifthRequestWithinFiveSecondsThrottlesAndTenQuietSecondsLiftIt) {
  RecoveryLimiter limiter;
  std::uint64_t now = T;
  const RecoveryAsk lost{true, 1000, false};
  for (int i = 1; i <= 5; ++i, now += 200 * MS) {
    const auto d = decide_recovery(limiter, lost, now, 0, 0, 1, 0);
    EXPECT_EQ(d.outcome, RecoveryOutcome::Grant) << i;  // the request that throttles is still granted
    EXPECT_EQ(d.became_throttled, i == 5) << i;
    EXPECT_EQ(limiter.throttled, i == 5) << i;
  }
  // Throttled: an IDR younger than 1 s that does not cover the request means no new one.
  const std::uint64_t young = pack_last_idr(1000, now - 500 * MS);  // its own frame: not in flight
  EXPECT_EQ(decide_recovery(limiter, lost, now, young, 0, 1, 0).outcome, RecoveryOutcome::Throttled);
  now += 200 * MS;
  const std::uint64_t old = pack_last_idr(1000, now - 1000 * MS);
  const auto granted = decide_recovery(limiter, lost, now, old, 0, 1, 0);
  EXPECT_EQ(granted.outcome, RecoveryOutcome::Grant);
  EXPECT_FALSE(granted.became_throttled);  // already throttled: no second warning
  EXPECT_TRUE(limiter.throttled);
  // 9.999999 s of quiet is not enough; 10 s is.
  now += 9'999'999;
  EXPECT_EQ(decide_recovery(limiter, lost, now, pack_last_idr(1000, now - 10 * MS), 0, 1, 0).outcome,
            RecoveryOutcome::Throttled);
  now += 10'000'000;
  EXPECT_EQ(decide_recovery(limiter, lost, now, pack_last_idr(1000, now - 10 * MS), 0, 1, 0).outcome,
            RecoveryOutcome::Grant);
  EXPECT_FALSE(limiter.throttled);
  EXPECT_EQ(limiter.fill, 1u);
  EXPECT_EQ(limiter.total, 9u);
}

TEST(DecideRecovery, FiveRequestsSpreadOverMoreThanFiveSecondsDoNotThrottle) {
  RecoveryLimiter limiter;
  std::uint64_t now = T;
  for (int i = 1; i <= 6; ++i, now += 1'250 * MS) decide_recovery(limiter, {true, 1, false}, now, 0, 0, 1, 0);
  EXPECT_FALSE(limiter.throttled);
}

}  // namespace
}  // namespace glw
