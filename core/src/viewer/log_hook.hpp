#pragma once
// Where the viewer's cores send their log lines: the process log unless a test listens.
#include <functional>
#include <string>

#include "base/log.hpp"

namespace glw {

using LogHook = std::function<void(LogLevel, const std::string&)>;

inline void emit_log(const LogHook& hook, LogLevel level, const std::string& line) {
  if (hook) {
    hook(level, line);
  } else if (log_enabled(level)) {
    log_message(level, line);
  }
}

// One line per interval for a repeating warning, on the caller's clock.
class Throttle {
 public:
  explicit Throttle(std::uint64_t interval_us = 1'000'000) : interval_(interval_us) {}
  bool allow(std::uint64_t now) {
    if (used_ && now - last_ < interval_) return false;
    used_ = true;
    last_ = now;
    return true;
  }

 private:
  std::uint64_t interval_;
  std::uint64_t last_ = 0;
  bool used_ = false;
};

}  // namespace glw
