/*
 * Validates UTF-8 and converts between UTF-8 and UTF-16. decode_one reads one scalar value,
 * rejects anything not well-formed and advances a single byte on failure. is_valid_utf8 stops at
 * the first failure, while utf8_to_utf16 writes U+FFFD for each failure and carries on.
 * utf16_to_utf8 joins surrogate pairs and encodes each value through append_utf8.
 */
#include "base/utf.hpp"

#include <cstdint>

namespace glw {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one scalar value at text[i], advancing i; a malformed sequence yields nothing
// and advances by one byte.
bool decode_one(std::string_view text, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) {
    out = b0;
    i += 1;
    return true;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte, or any byte from 0xF8 up, cannot start a character.
    i += 1;
    return false;
  }
  // A sequence cut off by the end of the text fails, so a trailing "E2 82" gives two failures, one
  // per byte.
  if (i + static_cast<std::size_t>(len) > text.size()) {
    i += 1;
    return false;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      i += 1;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, which is below 0x80), values above U+10FFFF and
  // surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i += 1;
    return false;
  }
  i += static_cast<std::size_t>(len);
  out = cp;
  return true;
}

// Callers pass only values up to U+10FFFF, which the four branches cover.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < text.size()) {
    if (!decode_one(text, i, cp)) return false;
  }
  return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Each input byte, or each failure, yields at most one UTF-16 unit, so this reserve covers the
  // whole output.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    if (!decode_one(text, i, cp)) cp = REPLACEMENT;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which gives D83D and then DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The reverse step: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = REPLACEMENT;  // unpaired surrogate
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  // u8string holds char8_t, and its bytes are copied unchanged into an ordinary string.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace glw
