#pragma once
// Rate-limited warnings: a repeating warning on a hot path is written at most once per
// interval per call site.
#include <atomic>
#include <cstdint>

#include "platform/clock.hpp"
#include "base/log.hpp"

namespace glw {

class RateLimit {
 public:
  explicit constexpr RateLimit(std::uint64_t interval_us = 1'000'000) : interval_us_(interval_us) {}

  // True for the first call and then at most once per interval (safe from any thread).
  bool allow(std::uint64_t now) {
    std::uint64_t last = last_.load(std::memory_order_relaxed);
    if (last != 0 && now - last < interval_us_) return false;
    return last_.compare_exchange_strong(last, now == 0 ? 1 : now, std::memory_order_relaxed);
  }

 private:
  std::uint64_t interval_us_;
  std::atomic<std::uint64_t> last_{0};
};

}  // namespace glw

// GLW_WARN_LIMITED(interval_us, "fmt", args...): one warning per interval at this call site.
#define GLW_WARN_LIMITED(interval_us, ...)                              \
  do {                                                                  \
    static ::glw::RateLimit glw_rate_limit_site_{interval_us};          \
    if (::glw::log_enabled(::glw::LogLevel::Warn) &&                    \
        glw_rate_limit_site_.allow(::glw::now_us()))                    \
      ::glw::log_message(::glw::LogLevel::Warn, ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define GLW_WARN_EVERY_SECOND(...) GLW_WARN_LIMITED(1'000'000, __VA_ARGS__)
