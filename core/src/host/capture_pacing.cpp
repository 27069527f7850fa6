/*
 * Pure timing rules for the capture loop: how long an acquire may block, whether the pacing slot
 * or IDR spacing permits work, and when a still desktop is re-encoded. It also holds the bitrate
 * state machine that spaces target changes and applies oversized-frame cuts, and the rule for a
 * larger desktop mode. All times are microseconds from the caller's clock.
 */
#include "host/capture_pacing.hpp"

#include <algorithm>

namespace glw {

namespace {

// Rounds up, so a wait never ends before its slot: 16,667 µs becomes 17 ms.
std::uint64_t ceil_ms(std::uint64_t us) { return us / 1000 + (us % 1000 != 0 ? 1 : 0); }

}  // namespace

std::uint64_t frame_interval_us(std::uint32_t fps) { return 1'000'000 / std::max<std::uint32_t>(fps, 1); }

std::uint32_t acquire_timeout_ms(std::uint64_t interval_us, bool frame_held, std::optional<std::uint64_t> last_send_us,
                                 std::uint64_t now_us) {
  // With nothing held, at 60 fps 16,667 µs rounds to 17 ms and is capped to 16.
  if (!frame_held) return static_cast<std::uint32_t>(std::min<std::uint64_t>(ceil_ms(interval_us), MAX_IDLE_WAIT_MS));
  if (!last_send_us) return 0;
  const std::uint64_t slot = *last_send_us + interval_us;
  const std::uint64_t soon = now_us + PACING_SLACK_US;
  // For example, last send 100,000, interval 16,666 and now 110,000 give slot 116,666 and soon
  // 110,500. The wait is 6,166 µs, which becomes 7 ms; a past slot gives 0.
  const std::uint64_t wait = slot > soon ? slot - soon : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ceil_ms(wait), UINT32_MAX));
}

bool pacing_allows(std::optional<std::uint64_t> last_send_us, std::uint64_t interval_us, std::uint64_t now_us) {
  return !last_send_us || *last_send_us + interval_us <= now_us + PACING_SLACK_US;
}

bool idr_spacing_allows(std::optional<std::uint64_t> last_idr_us, std::uint64_t now_us) {
  // A last IDR later than now, as after the clock steps back, does not block a new IDR.
  return !last_idr_us || now_us < *last_idr_us || now_us - *last_idr_us >= IDR_SPACING_US;
}

bool still_desktop_reencodes(bool idr_requested, std::optional<std::uint64_t> last_idr_us,
                             std::optional<std::uint64_t> last_send_us, std::uint64_t interval_us,
                             std::uint64_t now_us) {
  return idr_requested && idr_spacing_allows(last_idr_us, now_us) && pacing_allows(last_send_us, interval_us, now_us);
}

std::optional<std::uint32_t> BitrateFollower::next(std::uint32_t target_kbps, std::uint32_t encoder_kbps,
                                                   std::uint64_t now_us) {
  // While a cut is active the 2 s spacing does not apply. When the cut has expired, the target is
  // returned at once without starting a new spacing, unless it is 0 or already the encoder's rate.
  if (cut_) {
    std::uint32_t wanted = cut_->kbps;
    if (now_us >= cut_->until_us) {
      cut_.reset();
      wanted = target_kbps;
    }
    if (wanted != 0 && wanted != encoder_kbps) return wanted;
    return std::nullopt;
  }
  if (target_kbps == 0 || target_kbps == encoder_kbps) return std::nullopt;
  // Rates are compared only outside a cut. A target equal to the encoder's rate (as start() sets
  // it) returns nothing and leaves the spacing untouched.
  if (last_retarget_ && now_us - *last_retarget_ < RETARGET_SPACING_US) return std::nullopt;
  last_retarget_ = now_us;
  return target_kbps;
}

std::uint32_t BitrateFollower::cut_after_oversized_frame(std::uint32_t encoder_kbps, std::uint64_t encode_done_us) {
  // The division comes first: 10,000 gives 7,500 and 10,001 also gives 7,500, while 2,400 gives
  // 1,800, which is raised to 2,000.
  const std::uint32_t kbps = std::max(MIN_CUT_KBPS, (encoder_kbps / 4) * 3);
  cut_ = BitrateCut{encode_done_us + BITRATE_CUT_US, kbps};
  return kbps;
}

ModeChange plan_mode_change(FrameSize desktop, FrameSize current_maximum, std::optional<FrameSize> native) {
  // A desktop no larger in either dimension keeps the maximum and generation. Growth in only one
  // dimension still takes the new-maximum path.
  if (desktop.width <= current_maximum.width && desktop.height <= current_maximum.height) {
    return {current_maximum, false};
  }
  return {maximum_size(native, desktop), true};
}

}  // namespace glw
