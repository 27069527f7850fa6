/*
 * Trims and splits UTF-8 text at Unicode white space, and compares or lowercases ASCII letters.
 * leading_space decodes one character of up to three bytes and checks it against a fixed set of
 * code points. trailing_space walks back to the start of the last character and reuses
 * leading_space. The public trim and split loop over these two helpers.
 */
#include "base/text.hpp"

#include <cstdint>

namespace glw {
namespace {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The remaining spaces form one run, U+2000 to U+200A.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Length of the UTF-8 space character that starts at `s`, or 0.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  // Four-byte characters are never counted, since no listed space needs more than three bytes.
  if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
  if ((b0 & 0xE0) == 0xC0 && s.size() >= 2) {
    // Bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, a listed space, so the length is 2.
    const char32_t cp = ((b0 & 0x1Fu) << 6) | (static_cast<std::uint8_t>(s[1]) & 0x3Fu);
    return is_unicode_space(cp) ? 2 : 0;
  }
  if ((b0 & 0xF0) == 0xE0 && s.size() >= 3) {
    const char32_t cp = ((b0 & 0x0Fu) << 12) | ((static_cast<std::uint8_t>(s[1]) & 0x3Fu) << 6) |
                        (static_cast<std::uint8_t>(s[2]) & 0x3Fu);
    return is_unicode_space(cp) ? 3 : 0;
  }
  return 0;
}

// Length of the UTF-8 space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const auto b = static_cast<std::uint8_t>(s[s.size() - len]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the character starts further back
    // Counts only when the character from that start reaches exactly the end. For "a" followed by
    // E3 80 80, two continuation bytes are skipped, E3 is found at len 3 and decodes to U+3000, so
    // 3 is returned.
    return leading_space(s.substr(s.size() - len)) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_unicode_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of spaces only moves start forward, so no empty word is pushed; empty or all-space
    // text yields an empty vector.
    if (const std::size_t n = leading_space(text.substr(i))) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A-Z are folded; every other byte, non-ASCII included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace glw
