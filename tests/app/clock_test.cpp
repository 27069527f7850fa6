#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "platform/clock.hpp"
#include "base/clock_math.hpp"
#include "platform/random.hpp"
#include "support/fake_clock.hpp"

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

// Thread logic reaches time and randomness through these seams; the real ones must keep the
// free functions' contracts.
TEST(Clock, SystemClockSleepsUntilItsDeadline) {
  Clock& clock = system_clock();
  const std::uint64_t deadline = clock.now_us() + 2'000;
  clock.sleep_until_us(deadline);
  EXPECT_GE(clock.now_us(), deadline);
  clock.sleep_until_us(0);  // a deadline already passed returns at once
}

// A thread may still log while the process exits (the --duration timer firing just as the program
// ends): the clock that times its line must outlive every static destructor. The exit handler is
// registered before the clock is first used, so it runs after whatever ends with the statics.
TEST(Clock, SystemClockOutlivesTheProcesssExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh child, where the clock is not yet made
  EXPECT_EXIT(
      {
        std::atexit([] {
          if (system_clock().now_us() == 0) std::_Exit(2);
        });
        (void)system_clock().now_us();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
  test::FakeClock clock(5'000);
  Clock& seam = clock;
  EXPECT_EQ(seam.now_us(), 5'000u);
  seam.sleep_until_us(9'000);
  EXPECT_EQ(seam.now_us(), 9'000u);
  seam.sleep_until_us(1'000);  // never goes back
  EXPECT_EQ(seam.now_us(), 9'000u);
  clock.advance_us(500);
  EXPECT_EQ(seam.now_us(), 9'500u);
}

TEST(Random, SystemSourceFillsEveryByte) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(system_random().fill(a).has_value());
  ASSERT_TRUE(system_random().fill(b).has_value());
  EXPECT_NE(a, b);  // 2^-512 chance of a false failure
}

}  // namespace
}  // namespace glw
