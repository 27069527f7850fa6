#pragma once
// A clock that moves only when the test says so; a sleep jumps straight to its deadline.
// The only fake clock of the tests: two classes of one name in one test binary break the
// one-definition rule, and the linker then runs one's member functions on the other's objects
// (a sleep once counted itself into whatever lay past a smaller clock).
#include <atomic>
#include <cstdint>

#include "platform/clock.hpp"

namespace glw::test {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t start_us = 1'000'000) : now_(start_us) {}

  std::uint64_t now_us() override { return now_.load(); }
  void sleep_until_us(std::uint64_t deadline_us) override {
    std::uint64_t now = now_.load();
    while (deadline_us > now && !now_.compare_exchange_weak(now, deadline_us)) {
    }
    if (deadline_us > now) slept_ += deadline_us - now;
  }
  void advance_us(std::uint64_t us) { now_ += us; }
  void set_us(std::uint64_t us) { now_ = us; }
  // How far sleeps have moved the clock.
  std::uint64_t slept_us() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> slept_{0};
};

}  // namespace glw::test
