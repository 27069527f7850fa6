/*
 * Decides what happens to each recovery request: it is granted, answered as already in flight, or
 * throttled. decide_recovery unpacks the shared last-IDR and first-frame words, discards a first
 * frame from another epoch, caps the round trip at one second and calls limit_recovery.
 * limit_recovery keeps a ring of request times in the limiter; the throttle it sets affects only
 * later requests.
 */
#include "host/recovery.hpp"

#include <algorithm>

#include "host/host_shared.hpp"

namespace glw {
namespace {

// After a gap longer than this since the previous request, the throttle and the ring count start
// over.
constexpr std::uint64_t QUIET_RESET_US = 9'999'999;  // more than this after the previous request
constexpr std::uint64_t THROTTLE_SPAN_US = 4'999'999;
constexpr std::uint64_t THROTTLED_IDR_AGE_US = 999'999;
constexpr std::uint64_t IN_FLIGHT_SLACK_US = 100'000;
constexpr std::uint64_t IN_FLIGHT_MAX_US = 1'100'000;

}  // namespace

std::optional<IdrMark> idr_mark(std::uint64_t last_idr_word, std::uint64_t now) {
  const auto idr = unpack_last_idr(last_idr_word);
  if (!idr) return std::nullopt;
  // The IDR time is kept in milliseconds masked to 31 bits, so the age is taken modulo 2^31 ms and
  // survives wrap-around. With now = 5,000,000 us and millis 4200, the age is 800 ms and the
  // mark's time is 4,200,000 us.
  const std::uint64_t age_ms = ((now / 1000) - idr->millis) & 0x7FFF'FFFFu;
  const std::uint64_t age = age_ms * 1000;
  return IdrMark{now > age ? now - age : 0, idr->frame};
}

RecoveryOutcome limit_recovery(RecoveryLimiter& limiter, const RecoveryAsk& ask, std::uint64_t now,
                               std::optional<IdrMark> last_idr, bool first_frame_valid, std::uint32_t first_frame,
                               std::uint32_t round_trip_us) {
  // The counter saturates instead of wrapping.
  if (limiter.total != UINT32_MAX) ++limiter.total;
  if (limiter.previous && now - *limiter.previous > QUIET_RESET_US) {
    limiter.throttled = false;
    limiter.fill = 0;
  }
  limiter.previous = now;

  if (last_idr) {
    const std::uint64_t age = now - std::min(now, last_idr->time);
    bool applies = false;
    std::uint32_t reference = 0;
    // A request at the start or with no known frame is measured against the epoch's first frame.
    // Otherwise, an IDR counts only if it differs from the newest frame the asker holds.
    if (ask.start || !ask.frame_known) {
      applies = first_frame_valid;
      reference = first_frame;
    } else {
      applies = last_idr->frame != ask.newest_frame;
      reference = ask.newest_frame;
    }
    // An IDR younger than the round trip plus 100 ms (at most 1.1 s) is taken to still be on its
    // way. For a 30 ms round trip this window is 130 ms.
    const std::uint64_t window = std::min<std::uint64_t>(std::uint64_t{round_trip_us} + IN_FLIGHT_SLACK_US, IN_FLIGHT_MAX_US);
    // The signed difference is wrap-aware; the IDR must be at or after the reference frame.
    if (applies && age < window && static_cast<std::int32_t>(last_idr->frame - reference) >= 0)
      return RecoveryOutcome::InFlight;
    if (age <= THROTTLED_IDR_AGE_US && limiter.throttled) return RecoveryOutcome::Throttled;
  }

  const std::uint64_t fill_before = limiter.fill;
  limiter.times[limiter.position] = now;
  limiter.position = (limiter.position + 1) % limiter.times.size();
  limiter.fill = std::min<std::uint64_t>(limiter.fill + 1, limiter.times.size());
  // The first four requests after a reset are granted without the density check. Later, when every
  // ring slot lies within THROTTLE_SPAN_US of now, throttling turns on, but this request is still
  // granted.
  if (fill_before < 4) return RecoveryOutcome::Grant;
  const bool dense = std::all_of(limiter.times.begin(), limiter.times.end(),
                                 [now](std::uint64_t t) { return now - t <= THROTTLE_SPAN_US; });
  if (dense) limiter.throttled = true;
  return RecoveryOutcome::Grant;
}

RecoveryDecision decide_recovery(RecoveryLimiter& limiter, const RecoveryAsk& ask, std::uint64_t now,
                                 std::uint64_t last_idr_word, std::uint64_t first_frame_word, std::uint8_t epoch,
                                 std::uint32_t round_trip_us) {
  const bool was_throttled = limiter.throttled;
  const auto first = unpack_first_frame(first_frame_word);
  const bool first_valid = first && first->epoch == epoch;
  RecoveryDecision decision;
  decision.outcome = limit_recovery(limiter, ask, now, idr_mark(last_idr_word, now), first_valid,
                                    first_valid ? first->frame : 0, std::min<std::uint32_t>(round_trip_us, 1'000'000));
  // This is true only on the call that switched throttling on.
  decision.became_throttled = !was_throttled && limiter.throttled;
  return decision;
}

}  // namespace glw
