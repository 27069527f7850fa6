#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <thread>
#include <vector>

#include "app/ring.hpp"

namespace glw {
namespace {

// Counts live instances so tests can see every element destroyed exactly once.
struct Tracked {
  static inline std::atomic<int> live = 0;
  int value;
  std::unique_ptr<int> buffer;  // stands in for an element that owns a buffer
  explicit Tracked(int v) : value(v), buffer(std::make_unique<int>(v)) { ++live; }
  Tracked(Tracked&& o) noexcept : value(o.value), buffer(std::move(o.buffer)) { ++live; }
  Tracked& operator=(Tracked&&) = default;
  ~Tracked() { --live; }
};

TEST(Ring, TakesExactlyCapacity) {
  auto [tx, rx] = ring_pair<int>(4);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(tx.push(i).has_value());
  auto back = tx.push(4);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, 4);
  EXPECT_EQ(rx.pop(), 0);
  EXPECT_FALSE(tx.push(5).has_value());
  for (int expected : {1, 2, 3, 5}) EXPECT_EQ(rx.pop(), expected);
  EXPECT_FALSE(rx.pop().has_value());
}

TEST(Ring, WrapsAndKeepsOrderOverManyRounds) {
  auto [tx, rx] = ring_pair<std::uint64_t>(5);
  std::uint64_t next_in = 0, next_out = 0;
  for (int round = 0; round < 1000; ++round) {
    const int burst = round % 6;  // 0..5 values at a time, never more than the capacity
    for (int i = 0; i < burst; ++i) ASSERT_FALSE(tx.push(next_in++).has_value()) << "full too early";
    for (int i = 0; i < burst; ++i) ASSERT_EQ(rx.pop(), next_out++);
    ASSERT_FALSE(rx.pop().has_value());
  }
}

TEST(Ring, CapacityZeroNeverTakes) {
  auto [tx, rx] = ring_pair<int>(0);
  EXPECT_TRUE(tx.push(1).has_value());
  EXPECT_FALSE(rx.pop().has_value());
}

TEST(Ring, ReleaseInEitherOrderDestroysQueuedElementsOnce) {
  for (bool consumer_first : {true, false}) {
    Tracked::live = 0;
    {
      auto [tx, rx] = ring_pair<Tracked>(4);
      for (int i = 0; i < 3; ++i) ASSERT_FALSE(tx.push(Tracked(i)).has_value());
      { auto one = rx.pop(); }
      EXPECT_EQ(Tracked::live, 2);
      if (consumer_first) {
        rx.reset();
        EXPECT_EQ(Tracked::live, 2);  // the producer still owns the ring
        EXPECT_FALSE(tx.push(Tracked(9)).has_value());
        tx.reset();
      } else {
        tx.reset();
        EXPECT_EQ(rx.pop()->value, 1);  // queued values stay poppable
        rx.reset();
      }
      EXPECT_EQ(Tracked::live, 0) << "consumer_first=" << consumer_first;
    }
    EXPECT_EQ(Tracked::live, 0);
  }
}

TEST(Ring, TwoThreadsHandOverEveryValueInOrder) {
  // When the two threads share a core with other busy work, a handover waits for the scheduler
  // (about a millisecond a value on two busy cores): 20000 values keep that near 20 s, and still
  // fill and empty the four places thousands of times. Each side yields while it waits.
  constexpr std::uint64_t N = 20000;
  auto [tx, rx] = ring_pair<std::unique_ptr<std::uint64_t>>(4);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (std::uint64_t i = 0; i < N; ++i) {
      auto v = std::make_unique<std::uint64_t>(i);
      while (auto back = tx.push(std::move(v))) {
        v = std::move(*back);
        std::this_thread::yield();
      }
    }
  });
  std::uint64_t expected = 0;
  while (expected < N) {
    if (auto v = rx.pop()) {
      ASSERT_EQ(**v, expected);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_FALSE(rx.pop().has_value());
}

TEST(Ring, EndpointsDroppedOnDifferentThreadsFreeOnce) {
  for (int round = 0; round < 200; ++round) {
    Tracked::live = 0;
    auto [tx, rx] = ring_pair<Tracked>(8);
    std::thread a([tx = std::move(tx)]() mutable {
      for (int i = 0; i < 6; ++i) (void)tx.push(Tracked(i));
    });
    std::thread b([rx = std::move(rx)]() mutable {
      (void)rx.pop();
    });
    a.join();
    b.join();
    ASSERT_EQ(Tracked::live, 0);
  }
}

}  // namespace
}  // namespace glw
