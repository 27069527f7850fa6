#pragma once
// The program version: one text, and its three numbers as the protocol carries them.
#include <cstdint>
#include <string_view>

#include "base/version_numbers.hpp"

namespace glw {

inline constexpr std::string_view APP_VERSION = GLW_VERSION_TEXT;

struct AppVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// Splits at "."; a missing, empty or non-numeric part is 0; parts after the third are ignored.
AppVersion parse_version_text(std::string_view text);
inline AppVersion parse_version() { return parse_version_text(APP_VERSION); }

}  // namespace glw
