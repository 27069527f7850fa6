#include <gtest/gtest.h>

#include "app/clock.hpp"

namespace glw {
namespace {

TEST(Clock, NeverGoesBackwards) {
  std::uint64_t last = now_us();
  for (int i = 0; i < 10000; ++i) {
    const std::uint64_t t = now_us();
    ASSERT_GE(t, last);
    last = t;
  }
  EXPECT_GT(last, 0u);
}

TEST(Clock, ConvertsCounterTicks) {
  EXPECT_EQ(counter_to_us(10'000'000, 10'000'000), 1'000'000u);
  EXPECT_EQ(counter_to_us(-5, 10'000'000), 0u);
  EXPECT_EQ(counter_to_us(7, 0), 7'000'000u);  // a failed frequency query counts as 1
  EXPECT_EQ(counter_to_us(7, 1), 7'000'000u);
  EXPECT_EQ(counter_to_us(INT64_MAX, 1), UINT64_MAX);  // saturates
  EXPECT_EQ(counter_to_us(INT64_MAX, 1'000'000), static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(counter_to_us(3, 3'000'000), 1u);
  EXPECT_EQ(counter_to_us(1'000'000'007, 1'000'000'000), 1'000'000u);  // truncates
}

}  // namespace
}  // namespace glw
