/*
 * Checks that RateLimit passes a call only when a full interval has gone by since the last passed
 * one, with times in microseconds and one second as the default interval.
 */
#include <gtest/gtest.h>

#include "app/rate_limit.hpp"

namespace glw {
namespace {

TEST(RateLimit, AllowsOncePerInterval) {
  RateLimit limit;  // one per second
  EXPECT_TRUE(limit.allow(5'000'000));
  EXPECT_FALSE(limit.allow(5'000'001));
  EXPECT_FALSE(limit.allow(5'999'999));
  // This is exactly 1'000'000 after the last pass, which is enough to pass again.
  EXPECT_TRUE(limit.allow(6'000'000));
  EXPECT_FALSE(limit.allow(6'500'000));
  EXPECT_TRUE(limit.allow(60'000'000));
}

TEST(RateLimit, FirstCallPassesEvenAtTimeZero) {
  RateLimit limit(5'000'000);
  EXPECT_TRUE(limit.allow(0));
  EXPECT_FALSE(limit.allow(1));
  EXPECT_TRUE(limit.allow(5'000'001));
}

}  // namespace
}  // namespace glw
