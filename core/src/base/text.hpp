#pragma once
// Small text helpers shared by the parsers.
#include <string>
#include <string_view>
#include <vector>

namespace glw {

// Trims Unicode white space (as UTF-8) from both ends.
std::string_view trim_unicode_space(std::string_view text);

// The words of `text` between runs of Unicode white space.
std::vector<std::string_view> split_unicode_space(std::string_view text);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

}  // namespace glw
