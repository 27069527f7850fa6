#include <gtest/gtest.h>

#include "viewer/latency_ring.hpp"

namespace glw {
namespace {

constexpr std::uint64_t T0 = 10'000'000;

TEST(LatencyRing, Percentiles) {
  struct Case {
    std::vector<std::uint32_t> samples;
    std::uint32_t p50, p99;
  };
  std::vector<std::uint32_t> hundred;
  for (std::uint32_t i = 100; i >= 1; --i) hundred.push_back(i * 10);  // 10 .. 1000, in reverse
  const Case cases[] = {
      {hundred, 510, 990},  // the 51st and the 99th smallest
      {{777}, 777, 777},
      {{5, 1}, 5, 5},       // n = 2: both at index 1 ((198 - 49) / 100 = 1)
      {std::vector<std::uint32_t>(512, 70000), 70000, 70000},
  };
  for (const auto& c : cases) {
    LatencyRing ring;
    for (auto s : c.samples) ring.record(s, T0);
    ring.update(T0 + 999'999);
    EXPECT_FALSE(ring.result().valid);
    ring.update(T0 + 1'000'000);
    ASSERT_TRUE(ring.result().valid);
    EXPECT_EQ(ring.result().p50, c.p50);
    EXPECT_EQ(ring.result().p99, c.p99);
    EXPECT_EQ(ring.result().count, c.samples.size());
  }
}

TEST(LatencyRing, KeepsAtMost512AndPacksSaturated) {
  LatencyRing ring;
  // The first 512 of a window count: 300 of 100 µs, then 212 of 70 ms.
  for (std::uint32_t i = 0; i < 600; ++i) ring.record(i < 300 ? 100 : 70000, T0);
  ring.update(T0 + 1'000'000);
  EXPECT_EQ(ring.result().count, 512u);
  EXPECT_EQ(ring.packed(), 100u | (65535u << 16));
  for (std::uint32_t i = 0; i < 10; ++i) ring.record(70000, T0 + 1'000'000);
  ring.update(T0 + 2'000'000);
  EXPECT_EQ(ring.packed(), 65535u | (65535u << 16));
}

TEST(LatencyRing, ExpiresAWindowAfterTheLastSamples) {
  LatencyRing ring;
  ring.record(300, T0);
  ring.update(T0 + 1'000'000);
  EXPECT_EQ(ring.packed(), 300u | (300u << 16));
  ring.update(T0 + 1'999'999);
  EXPECT_EQ(ring.packed(), 300u | (300u << 16));
  ring.update(T0 + 2'000'000);
  EXPECT_EQ(ring.packed(), 0u);
  EXPECT_FALSE(ring.result().valid);
  // A new sample after a long quiet spell opens a fresh window.
  ring.record(40, T0 + 9'000'000);
  ring.update(T0 + 10'000'000);
  EXPECT_EQ(ring.packed(), 40u | (40u << 16));
}

}  // namespace
}  // namespace glw
