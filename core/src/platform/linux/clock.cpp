/*
 * Reads the monotonic clock in nanoseconds and converts it to microseconds at one billion ticks
 * per second.
 */
#include <time.h>

#include "platform/clock.hpp"
#include "base/clock_math.hpp"

namespace glw {

std::uint64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ticks = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  return counter_to_us(ticks, 1'000'000'000);
}

}  // namespace glw
