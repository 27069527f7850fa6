#pragma once
// Clock arithmetic shared by the clock backends and their tests: counter ticks to microseconds.
#include <cstdint>

namespace glw {

__extension__ typedef unsigned __int128 u128;

// Counter ticks to microseconds: ticks * 1e6 / frequency in 128-bit arithmetic, negative
// ticks give 0, a frequency below 2 counts as 1, a result past u64 saturates.
inline std::uint64_t counter_to_us(std::int64_t ticks, std::int64_t frequency) {
  if (ticks < 0) return 0;
  const auto freq = static_cast<u128>(frequency < 2 ? 1 : frequency);
  const u128 q = static_cast<u128>(ticks) * 1'000'000u / freq;
  if (q > UINT64_MAX) return UINT64_MAX;
  return static_cast<std::uint64_t>(q);
}

}  // namespace glw
