#include "base/utf16_cut.hpp"

#include "base/utf.hpp"

namespace glw {

std::u16string cut_utf16(std::u16string_view text, std::size_t max_units) {
  if (text.size() <= max_units) return std::u16string(text);
  std::size_t n = max_units;
  // The last kept unit opens a pair whose second half is cut off.
  if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF && text[n] >= 0xDC00 && text[n] <= 0xDFFF) --n;
  return std::u16string(text.substr(0, n));
}

std::u16string utf16_cut(std::string_view utf8, std::size_t max_units) {
  return cut_utf16(utf8_to_utf16(utf8), max_units);
}

}  // namespace glw
