#pragma once
// The logging front end every layer writes through: callers format on their own thread and
// hand the line to whatever sink the program installed (the process logger; nothing before
// it exists). Use the GLW_ERROR ... GLW_TRACE macros.
#include <fmt/format.h>

#include <string_view>

#include "base/log_level.hpp"

namespace glw {

class LogSink {
 public:
  virtual bool enabled(LogLevel level) const = 0;
  // Never blocks.
  virtual void log(LogLevel level, std::string_view message) = 0;

 protected:
  ~LogSink() = default;
};

// Set once by the program's logger; the sink must outlive every caller.
void install_log_sink(LogSink* sink);
bool log_enabled(LogLevel level);
void log_message(LogLevel level, std::string_view message);

}  // namespace glw

#define GLW_LOG(level, ...)                                                             \
  do {                                                                                  \
    if (::glw::log_enabled(level)) ::glw::log_message(level, ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define GLW_ERROR(...) GLW_LOG(::glw::LogLevel::Error, __VA_ARGS__)
#define GLW_WARN(...) GLW_LOG(::glw::LogLevel::Warn, __VA_ARGS__)
#define GLW_INFO(...) GLW_LOG(::glw::LogLevel::Info, __VA_ARGS__)
#define GLW_DEBUG(...) GLW_LOG(::glw::LogLevel::Debug, __VA_ARGS__)
#define GLW_TRACE(...) GLW_LOG(::glw::LogLevel::Trace, __VA_ARGS__)
