/*
 * A null block gives an empty string; otherwise the units before the first NUL, capped by the
 * block length and the limit, become UTF-8.
 */
#include "platform/clipboard_block.hpp"

#include <algorithm>
#include <string_view>

#include "base/utf.hpp"

namespace glw {

std::string clipboard_block_text(const char16_t* block, std::size_t block_units) {
  if (block == nullptr) return {};
  const std::size_t limit = std::min(block_units, CLIPBOARD_MAX_UNITS);
  std::size_t n = 0;
  while (n < limit && block[n] != 0) ++n;
  return utf16_to_utf8(std::u16string_view(block, n));
}

}  // namespace glw
