#pragma once
// The decoder's own latency over a one-second window: up to 512 samples, then the median and
// the 99th percentile, which expire one window after the last samples so an idle stream
// reports nothing.
#include <array>
#include <cstdint>

namespace glw {

class LatencyRing {
 public:
  static constexpr std::size_t CAPACITY = 512;
  static constexpr std::uint64_t WINDOW_US = 1'000'000;

  struct Result {
    bool valid = false;
    std::uint32_t p50 = 0;
    std::uint32_t p99 = 0;
    std::uint32_t count = 0;
  };

  // Closes a full window first; then keeps the sample (when there is room) and opens a window.
  void record(std::uint32_t sample_us, std::uint64_t now);
  // Closes the window once it is a window old; a result a window old with nothing new expires.
  void update(std::uint64_t now);
  const Result& result() const { return result_; }
  // p50 in bits 0-15, p99 in bits 16-31, each saturated at 65535; 0 without a valid result.
  std::uint32_t packed() const;

 private:
  std::array<std::uint32_t, CAPACITY> samples_{};
  std::size_t count_ = 0;
  bool open_ = false;
  std::uint64_t window_start_ = 0;
  bool has_result_ = false;
  std::uint64_t result_time_ = 0;
  Result result_;
};

}  // namespace glw
