#pragma once
// The five log levels plus Off, as config.ini and --log-level name them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace glw {

enum class LogLevel : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", ... as written in config.ini.
std::string_view log_level_config_name(LogLevel level);
// Any ASCII letter case.
std::optional<LogLevel> parse_log_level(std::string_view text);
// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" as log lines show them ("OFF" for Off).
std::string_view log_level_line_name(LogLevel level);

}  // namespace glw
