#pragma once
// The one rule for whole numbers in the command line and config.ini: an optional leading "+",
// then decimal digits only; no "-", no blanks, nothing empty, no overflow of the target type.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace glw {

// The value as u64, or nothing when the text breaks the rule or exceeds `max`.
std::optional<std::uint64_t> parse_whole_u64(std::string_view text,
                                             std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

template <std::unsigned_integral T>
std::optional<T> parse_whole(std::string_view text) {
  auto v = parse_whole_u64(text, std::numeric_limits<T>::max());
  if (!v) return std::nullopt;
  return static_cast<T>(*v);
}

}  // namespace glw
