#pragma once
// UTF-8 checks and UTF-8 <-> UTF-16 conversion (Windows APIs take UTF-16).
#include <filesystem>
#include <string>
#include <string_view>

namespace glw {

bool is_valid_utf8(std::string_view text);

// Invalid input becomes U+FFFD per bad sequence; nothing is dropped silently.
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// A path as UTF-8 text, for messages and logs.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace glw
