#pragma once
// Cutting UTF-16 text to a field's room without splitting a surrogate pair.
#include <cstddef>
#include <string>
#include <string_view>

namespace glw {

// At most max_units units of text; a pair that would straddle the cut is dropped whole.
std::u16string cut_utf16(std::u16string_view text, std::size_t max_units);

// UTF-8 text as UTF-16, cut the same way (tooltips 127, balloon titles 63, balloon texts 255).
std::u16string utf16_cut(std::string_view utf8, std::size_t max_units);

}  // namespace glw
