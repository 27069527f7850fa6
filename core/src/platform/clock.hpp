#pragma once
// The one monotonic microsecond clock: the time base of every timestamp, deadline and trace.
// Thread logic takes a Clock so that tests can drive time by hand instead of sleeping.
#include <chrono>
#include <cstdint>

namespace glw {

// Microseconds since an arbitrary start, never going back (backend).
std::uint64_t now_us();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now_us() = 0;
  // Returns once now_us() has reached `deadline_us` (at once when it has already).
  virtual void sleep_until_us(std::uint64_t deadline_us) = 0;
};

// now_us() and a real sleep.
Clock& system_clock();

// A span of time in the clock's microseconds; a negative one is none.
inline std::uint64_t duration_us(std::chrono::microseconds d) {
  return d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
}

}  // namespace glw
