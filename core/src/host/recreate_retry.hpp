#pragma once
// Re-opening the desktop capture after access was lost: tried every 100 ms until it works or the
// share stops, with at most one warning per second.
#include <optional>
#include <utility>

#include "host/capture_pacing.hpp"
#include "platform/clock.hpp"

namespace glw {

// `attempt()` returns a std::expected; `stopped()` is asked after each failure; `warn(error)`
// is called for a failure at most once per second. Nothing when stopped first.
template <class Attempt, class Stopped, class Warn>
auto retry_until_recreated(Clock& clock, Attempt&& attempt, Stopped&& stopped, Warn&& warn)
    -> std::optional<typename decltype(attempt())::value_type> {
  std::optional<std::uint64_t> last_warning;
  for (;;) {
    auto result = attempt();
    if (result) return std::move(*result);
    if (stopped()) return std::nullopt;
    const std::uint64_t now = clock.now_us();
    if (!last_warning || now - *last_warning >= 1'000'000) {
      last_warning = now;
      warn(result.error());
    }
    clock.sleep_until_us(now + RECREATE_RETRY_US);
  }
}

}  // namespace glw
