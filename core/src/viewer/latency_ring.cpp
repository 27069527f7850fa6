/*
 * Collects decode latencies into a fixed buffer while a window is open. Once the window is a full
 * window old, update sorts the kept samples and publishes their median and 99th percentile, and an
 * idle result expires a window later. packed squeezes both percentiles into one word.
 */
#include "viewer/latency_ring.hpp"

#include <algorithm>

namespace glw {

void LatencyRing::update(std::uint64_t now) {
  if (!open_) {
    if (has_result_ && now - result_time_ >= WINDOW_US) result_.valid = false;
    return;
  }
  if (now - window_start_ < WINDOW_US) return;
  const std::size_t n = count_;
  std::sort(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
  result_.count = static_cast<std::uint32_t>(n);
  // With n = 0 the index arithmetic would wrap: no samples means no result.
  const std::size_t i99 = n == 0 ? 0 : (99 * n - 49) / 100;
  result_.valid = n > 0 && i99 < n;
  result_.p50 = result_.valid ? samples_[n / 2] : 0;
  result_.p99 = result_.valid ? samples_[i99] : 0;
  count_ = 0;
  open_ = false;
  has_result_ = true;
  result_time_ = now;
}

void LatencyRing::record(std::uint32_t sample_us, std::uint64_t now) {
  update(now);
  if (count_ < CAPACITY) samples_[count_++] = sample_us;
  if (!open_) {
    open_ = true;
    window_start_ = now;
  }
}

std::uint32_t LatencyRing::packed() const {
  if (!result_.valid) return 0;
  return std::min<std::uint32_t>(result_.p50, 65535) | (std::min<std::uint32_t>(result_.p99, 65535) << 16);
}

}  // namespace glw
