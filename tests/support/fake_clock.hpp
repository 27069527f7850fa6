#pragma once
// A clock that moves only when the test says so; a sleep jumps straight to its deadline.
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
  }
  void advance_us(std::uint64_t us) { now_ += us; }
  void set_us(std::uint64_t us) { now_ = us; }

 private:
  std::atomic<std::uint64_t> now_;
};

}  // namespace glw::test
