/*
 * Keeps the installed sink in one atomic pointer. Both queries load it with acquire, which pairs
 * with the release in install_log_sink, so a reader that sees the pointer also sees the sink fully
 * built. Until a sink is installed, no level is enabled and messages are dropped.
 */
#include "base/log.hpp"

#include <atomic>

namespace glw {
namespace {

std::atomic<LogSink*> SINK{nullptr};

}  // namespace

void install_log_sink(LogSink* sink) { SINK.store(sink, std::memory_order_release); }

bool log_enabled(LogLevel level) {
  const LogSink* sink = SINK.load(std::memory_order_acquire);
  return sink != nullptr && sink->enabled(level);
}

void log_message(LogLevel level, std::string_view message) {
  if (LogSink* sink = SINK.load(std::memory_order_acquire)) sink->log(level, message);
}

}  // namespace glw
