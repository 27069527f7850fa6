/*
 * Parses unsigned decimal text against an upper bound, catching overflow before each multiply.
 * Leading zeros are accepted, and a lone "+" is rejected as empty.
 */
#include "base/whole_number.hpp"

namespace glw {

std::optional<std::uint64_t> parse_whole_u64(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // With max 255 and value 25, digit 6 is tested against (255 - 6) / 10 = 24 and fails, while
    // digit 5 is tested against 25 and passes, giving 255.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace glw
