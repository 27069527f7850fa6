#pragma once
// Per-call-site limit for log lines that someone on the network can cause at will (rejects,
// page requests, malformed traffic): at most `budget` lines per second at one call site; the
// next line written there says how many it left out since the line before it, however long ago
// that was.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.hpp"

namespace glw {

// Raised by forget_log_limits(): every call site then starts afresh, as if nothing had been
// written. The limits live as long as the process; a test that reads the log starts with this,
// so that what earlier tests wrote at the same (fake) time cannot hold its lines back.
inline std::atomic<std::uint64_t> LOG_LIMIT_EPOCH{0};
inline void forget_log_limits() { LOG_LIMIT_EPOCH.fetch_add(1); }

class LogLimiter {
 public:
  explicit LogLimiter(std::uint32_t budget = 1, std::uint64_t window_us = 1'000'000)
      : budget_(budget), window_us_(window_us) {}

  // Nothing when this line is to be left out; otherwise how many lines were left out since the
  // last line written here (safe from any thread).
  std::optional<std::uint64_t> admit(std::uint64_t now) {
    std::lock_guard lock(mutex_);
    if (const std::uint64_t epoch = LOG_LIMIT_EPOCH.load(); epoch != epoch_) {
      epoch_ = epoch;
      started_ = false;
      left_out_ = 0;
      carried_ = 0;
    }
    if (!started_ || now - window_start_ >= window_us_) {
      carried_ += left_out_;
      left_out_ = 0;
      written_ = 0;
      window_start_ = now;
      started_ = true;
    }
    if (written_ >= budget_) {
      ++left_out_;
      return std::nullopt;
    }
    ++written_;
    // Lines are left out only after their window wrote its budget, and a new window writes its
    // first line at once: what this reports was all left out after the last line written here.
    const std::uint64_t report = carried_;
    carried_ = 0;
    return report;
  }

 private:
  std::mutex mutex_;
  std::uint32_t budget_;
  std::uint64_t window_us_;
  std::uint64_t epoch_ = LOG_LIMIT_EPOCH.load();
  bool started_ = false;
  std::uint64_t window_start_ = 0;
  std::uint32_t written_ = 0;
  std::uint64_t left_out_ = 0;  // in the current window
  std::uint64_t carried_ = 0;   // from earlier windows, not yet reported
};

inline std::string with_left_out(std::string line, std::uint64_t left_out) {
  if (left_out != 0) line += fmt::format(" … and {} more since the last line", left_out);
  return line;
}

}  // namespace glw

// GLW_LOG_LIMITED(level, budget, now_us, "fmt", args...): at most `budget` lines per second
// at this call site; `now_us` is read only when the level is on.
#define GLW_LOG_LIMITED(level, budget, now_us, ...)                                              \
  do {                                                                                           \
    if (::glw::log_enabled(level)) {                                                             \
      static ::glw::LogLimiter glw_log_limiter_site_{budget};                                    \
      if (const auto glw_left_out_ = glw_log_limiter_site_.admit(now_us))                        \
        ::glw::log_message(level, ::glw::with_left_out(::fmt::format(__VA_ARGS__), *glw_left_out_)); \
    }                                                                                            \
  } while (0)
