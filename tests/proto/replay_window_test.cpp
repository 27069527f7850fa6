#include <gtest/gtest.h>

#include <cstdint>

#include "proto/replay_window.hpp"

namespace glw {
namespace {

TEST(ReplayWindow, AcceptsEachNumberOnceWithin1024) {
  struct Step {
    std::uint64_t n;
    bool accepted;
  } steps[] = {
      {100, true},  {100, false}, {99, true},    {99, false},  {101, true},  {50, true},
      {2000, true}, {977, true},  {976, false},  {977, false}, {1999, true}, {2000, false},
      {1500, true}, {3023, true},
  };
  ReplayWindow w;
  EXPECT_FALSE(w.seen_any());
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(w.would_accept(steps[i].n), steps[i].accepted) << i;
    EXPECT_EQ(w.accept(steps[i].n), steps[i].accepted) << i;
  }
  // After 3023 the window reaches down to 2000: 1999 is 1024 below and refused.
  EXPECT_FALSE(w.accept(1999));
  EXPECT_TRUE(w.accept(2000 + 1));
  EXPECT_EQ(w.highest(), 3023u);
}

TEST(ReplayWindow, ClearsBitsItSlidesOver) {
  ReplayWindow w;
  for (std::uint64_t n = 0; n < 1024; ++n) ASSERT_TRUE(w.accept(n));
  // 1024 reuses the bit of 0; numbers 1..1023 stay seen.
  EXPECT_TRUE(w.accept(1024));
  EXPECT_FALSE(w.accept(1));
  EXPECT_FALSE(w.accept(0));  // too old now
  // Jump by less than 1024: the skipped numbers become acceptable though their bits were set.
  EXPECT_TRUE(w.accept(1024 + 500));
  EXPECT_TRUE(w.accept(1024 + 250));
  EXPECT_FALSE(w.accept(1024 + 250));
  // Jump by 1024 or more clears everything.
  EXPECT_TRUE(w.accept(5000));
  EXPECT_TRUE(w.accept(4000));
  EXPECT_FALSE(w.accept(3976));
  EXPECT_TRUE(w.accept(3977));
}

TEST(ReplayWindow, HandlesLargeNumbersAndReset) {
  ReplayWindow w;
  const std::uint64_t top = UINT64_MAX;
  EXPECT_TRUE(w.accept(top));
  EXPECT_FALSE(w.accept(top));
  EXPECT_TRUE(w.accept(top - 1023));
  EXPECT_FALSE(w.accept(top - 1024));
  EXPECT_FALSE(w.accept(0));
  w.reset();
  EXPECT_TRUE(w.accept(0));
  EXPECT_FALSE(w.accept(0));
}

}  // namespace
}  // namespace glw
