/*
 * Maps each level to its config spelling and its log-line spelling, and parses config text by
 * comparing it with every config spelling in turn.
 */
#include "base/log_level.hpp"

#include "base/text.hpp"

namespace glw {

std::string_view log_level_config_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return "off";
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    case LogLevel::Trace: return "trace";
  }
  // Reached only by a value outside the six enumerators, such as one cast from a number; such a
  // value reads as info.
  return "info";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
  // All six levels are tried, Off included, so "OFF" and "Off" parse; empty or unknown text gives
  // nothing.
  for (auto level : {LogLevel::Off, LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace})
    if (equals_ignore_ascii_case(text, log_level_config_name(level))) return level;
  return std::nullopt;
}

std::string_view log_level_line_name(LogLevel level) {
  switch (level) {
    case LogLevel::Off: return "OFF";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace glw
