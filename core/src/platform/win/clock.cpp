#include <windows.h>

#include "platform/clock.hpp"
#include "base/clock_math.hpp"

namespace glw {
namespace {

// Read once per process; a failed call or a frequency below 2 counts as 1.
std::int64_t qpc_frequency() {
  static const std::int64_t freq = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart < 2 ? std::int64_t{1} : f.QuadPart;
  }();
  return freq;
}

}  // namespace

std::uint64_t now_us() {
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);  // a failure leaves 0
  return counter_to_us(ticks.QuadPart, qpc_frequency());
}

}  // namespace glw
