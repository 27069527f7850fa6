#pragma once
// Collects the log lines written while it is installed, for tests that check what a thread
// logged. Installed for the object's lifetime; one at a time.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/log_limit.hpp"

namespace glw::test {

class LogCapture final : public LogSink {
 public:
  struct Line {
    LogLevel level;
    std::string text;
  };

  // Every rate-limited call site starts afresh: what earlier tests logged cannot hold back the
  // lines this one looks for.
  explicit LogCapture(LogLevel most = LogLevel::Debug) : most_(most) {
    forget_log_limits();
    install_log_sink(this);
  }
  ~LogCapture() { install_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool enabled(LogLevel level) const override { return level <= most_; }
  void log(LogLevel level, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(message)});
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // How many lines at `level` contain `part`.
  std::size_t count(LogLevel level, std::string_view part) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_)
      if (line.level == level && line.text.find(part) != std::string::npos) ++n;
    return n;
  }
  bool any_contains(std::string_view part) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  LogLevel most_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace glw::test
