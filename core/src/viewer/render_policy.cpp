/*
 * Implements the render thread's drawing and waiting decisions as plain state over microsecond
 * times that the caller passes in. Every deadline is an optional, where empty means nothing is
 * pending. Wait times come from the earliest pending deadline and are capped at
 * RENDER_WAIT_CAP_MS. A watching turn asks should_draw, then reports overlay_drawn and presented
 * after a draw. A page turn asks page_frame_due, then reports page_frame_ran.
 */
#include "viewer/render_policy.hpp"

#include <algorithm>

namespace glw {

ViewerWindowAction escape_action(bool windowed) { return windowed ? ViewerWindowAction::Close : ViewerWindowAction::LeaveFullScreen; }

ViewerWindowAction toggle_full_screen_action(bool windowed) {
  return windowed ? ViewerWindowAction::EnterFullScreen : ViewerWindowAction::LeaveFullScreen;
}

void RenderPolicy::adopt_stream() {
  page_deadline_.reset();
  overlay_deadline_.reset();
  stats_tick_.reset();
  bar_deadline_.reset();
  notice_ = 0;
  notice_since_ = 0;
  stats_shown_ = false;
  overlay_drawn_ = false;
  shown_count_ = 0;
  count_start_.reset();
  shown_fps_ = 0;
}

void RenderPolicy::new_plane_set() {
  shown_slot_ = 2;
  picture_shown_ = false;
}

void RenderPolicy::pointer_activity(std::uint64_t now_us) { bar_deadline_ = now_us + BAR_SHOW_US; }

// A new value restarts notice_since_, so the 500 ms for Recovering counts from when value 1 first
// arrived. For example, 1 at t=1,000,000 and again at 1,400,000 gives nothing, and at 1,500,000 it
// gives Recovering.
std::optional<TextId> RenderPolicy::notice_text(std::uint8_t notice, std::uint64_t now_us) {
  if (notice >= 4) notice = 0;
  if (notice != notice_) {
    notice_ = notice;
    notice_since_ = now_us;
  }
  switch (notice_) {
    case 1:
      if (now_us - notice_since_ >= RECOVERING_NOTICE_DELAY_US) return TextId::Recovering;
      return std::nullopt;
    case 2: return TextId::ScreenPaused;
    case 3: return TextId::HostNotResponding;
    default: return std::nullopt;
  }
}

bool RenderPolicy::bar_visible(std::uint64_t now_us) const { return bar_deadline_ && now_us < *bar_deadline_; }

CursorKind RenderPolicy::watching_cursor(std::uint64_t now_us, bool windowed) const {
  if (bar_visible(now_us) || windowed) return CursorKind::Arrow;
  return CursorKind::Hidden;
}

bool RenderPolicy::overlay_wanted(bool has_notice, std::uint64_t now_us) const {
  return has_notice || stats_shown_ || bar_visible(now_us);
}

// Truncates to whole milliseconds. A deadline 20,500 µs ahead gives 20, one 200,000 µs ahead is
// capped at 50, a deadline already reached gives 0, and none gives the cap.
std::uint32_t RenderPolicy::wait_until(std::optional<std::uint64_t> deadline, std::uint64_t now_us) {
  if (!deadline) return RENDER_WAIT_CAP_MS;
  if (*deadline <= now_us) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((*deadline - now_us) / 1000, RENDER_WAIT_CAP_MS));
}

std::uint32_t RenderPolicy::watching_wait_ms(bool overlay, std::uint64_t now_us) const {
  // Without the overlay no deadline can change the picture, so the full cap is waited.
  if (!overlay) return RENDER_WAIT_CAP_MS;
  std::optional<std::uint64_t> earliest;
  for (const auto& d : {overlay_deadline_, stats_tick_, bar_deadline_}) {
    if (d && (!earliest || *d < *earliest)) earliest = d;
  }
  return wait_until(earliest, now_us);
}

// Nothing is drawn until the current plane set has a fresh picture, whether it arrives now or was
// shown earlier. With the overlay, input, a resize, a due repaint, or a due or missing stats tick
// also draws. Without it, overlay_drawn_ forces one more draw so that a frame without the overlay
// replaces the last one that had it.
bool RenderPolicy::should_draw(const DrawInputs& in) const {
  if (!in.fresh_picture && !picture_shown_) return false;
  if (in.overlay) {
    return in.input_taken || in.resized || in.fresh_picture || (overlay_deadline_ && in.now_us >= *overlay_deadline_) ||
           !stats_tick_ || in.now_us >= *stats_tick_;
  }
  return in.resized || in.fresh_picture || overlay_drawn_;
}

void RenderPolicy::overlay_drawn(std::uint64_t now_us, std::optional<std::uint64_t> repaint_delay_us,
                                 bool pointer_over_bar) {
  overlay_deadline_.reset();
  if (repaint_delay_us) overlay_deadline_ = now_us + *repaint_delay_us;
  stats_tick_ = now_us + STATS_TICK_US;
  if (pointer_over_bar) bar_deadline_ = now_us + BAR_SHOW_US;
}

// Counts in windows of at least one second. With count_start_ at 0, the frame presented at
// 1,000,000 is counted into shown_fps_, and then counting restarts at zero from that time.
void RenderPolicy::presented(std::uint64_t now_us, bool overlay, bool fresh) {
  overlay_drawn_ = overlay;
  ++shown_count_;
  if (!count_start_) count_start_ = now_us;
  if (now_us - *count_start_ >= 1'000'000) {
    shown_fps_ = shown_count_;
    shown_count_ = 0;
    count_start_ = now_us;
  }
  if (fresh) picture_shown_ = true;
}

bool RenderPolicy::page_frame_due(bool window_asked, std::uint64_t now_us) const {
  return window_asked || repaint_wanted_ || (page_deadline_ && now_us >= *page_deadline_);
}

// Clears the repaint request; a new deadline is set only when the GUI asked for a delay.
void RenderPolicy::page_frame_ran(std::uint64_t now_us, std::optional<std::uint64_t> repaint_delay_us) {
  repaint_wanted_ = false;
  page_deadline_.reset();
  if (repaint_delay_us) page_deadline_ = now_us + *repaint_delay_us;
}

std::uint32_t RenderPolicy::page_wait_ms(std::uint64_t now_us) const { return wait_until(page_deadline_, now_us); }

}  // namespace glw
