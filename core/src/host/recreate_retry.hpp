#pragma once
// Recreating the desktop capture after access was lost: tried every 100 ms until it works or the
// share stops, with at most one warning per second.
#include <cstdint>
#include <optional>

#include "host/capture_pacing.hpp"
#include "platform/clock.hpp"

namespace glw {

// `attempt()` returns a std::expected<void, E>; `stopped()` is asked after each failure;
// `warn(error)` is called for a failure at most once per second. True once an attempt worked,
// false when the share stopped first.
template <class Attempt, class Stopped, class Warn>
bool retry_until_recreated(Clock& clock, Attempt&& attempt, Stopped&& stopped, Warn&& warn) {
  std::optional<std::uint64_t> last_warning;
  for (;;) {
    auto result = attempt();
    if (result) return true;
    if (stopped()) return false;
    const std::uint64_t now = clock.now_us();
    if (!last_warning || now - *last_warning >= 1'000'000) {
      last_warning = now;
      warn(result.error());
    }
    clock.sleep_until_us(now + RECREATE_RETRY_US);
  }
}

}  // namespace glw
