#pragma once
// The render thread's decisions, apart from any window or device: when a page or a video frame
// is drawn, how long to wait, when the notice and the control bar show, what Esc and F11 do,
// what a new watch resets, and when a snapshot is written. Time is passed in (µs).
#include <cstdint>
#include <optional>
#include <utility>

#include "texts/texts.hpp"
#include "ui/cursor_kind.hpp"

namespace glw {

inline constexpr std::uint64_t BAR_SHOW_US = 3'000'000;
inline constexpr std::uint64_t RECOVERING_NOTICE_DELAY_US = 500'000;
inline constexpr std::uint64_t STATS_TICK_US = 1'000'000;
inline constexpr std::uint32_t RENDER_WAIT_CAP_MS = 50;

// What a key or request asks the window to do.
enum class ViewerWindowAction : std::uint8_t { None, EnterFullScreen, LeaveFullScreen, Close };

// Esc closes a window and only leaves full screen; F11 and the toggle request flip it.
ViewerWindowAction escape_action(bool windowed);
ViewerWindowAction toggle_full_screen_action(bool windowed);

// The inputs of one watching turn's draw decision.
struct DrawInputs {
  bool fresh_picture = false;
  bool overlay = false;        // the overlay takes part in this turn
  bool input_taken = false;
  bool resized = false;
  std::uint64_t now_us = 0;
};

class RenderPolicy {
 public:
  // A new watch (another stream): every deadline, the notice cache, the statistics panel, the
  // overlay-drawn flag and the frame counting start afresh.
  void adopt_stream();
  // A new plane set: nothing is drawn until its first fresh picture.
  void new_plane_set();

  // Pointer movement or a mouse button, and the pointer resting over the bar, keep the bar up.
  void pointer_activity(std::uint64_t now_us);
  void toggle_stats() { stats_shown_ = !stats_shown_; }
  bool stats_shown() const { return stats_shown_; }

  // The stream's notice value (4 and above count as 0) as a text: "Recovering…" only once it
  // has lasted 500 ms, the others at once.
  std::optional<TextId> notice_text(std::uint8_t notice, std::uint64_t now_us);

  bool bar_visible(std::uint64_t now_us) const;
  CursorKind watching_cursor(std::uint64_t now_us, bool windowed) const;

  // Whether the overlay runs this turn, and how long the turn may wait.
  bool overlay_wanted(bool has_notice, std::uint64_t now_us) const;
  std::uint32_t watching_wait_ms(bool overlay, std::uint64_t now_us) const;

  // The draw table.
  bool should_draw(const DrawInputs& in) const;
  // After a drawn frame's overlay pass: repaint delay (µs) the GUI asked for, if any.
  void overlay_drawn(std::uint64_t now_us, std::optional<std::uint64_t> repaint_delay_us, bool pointer_over_bar);
  // After a present: counts shown frames per whole second; `fresh` marks the set's picture shown.
  void presented(std::uint64_t now_us, bool overlay, bool fresh);
  std::uint32_t shown_fps() const { return shown_fps_; }
  bool picture_shown() const { return picture_shown_; }
  std::uint8_t shown_slot() const { return shown_slot_; }
  void set_shown_slot(std::uint8_t slot) { shown_slot_ = slot; }

  // Pages.
  void want_repaint() { repaint_wanted_ = true; }
  // A status change, a full-screen switch or a new client size also refills a prefilled
  // connect form; a repaint alone (input, an expose, a resize to the same size such as a
  // restore from minimised) keeps what was typed. Taken once per page turn.
  void want_form_refill() {
    form_refill_wanted_ = true;
    repaint_wanted_ = true;
  }
  bool take_form_refill() { return std::exchange(form_refill_wanted_, false); }
  bool page_frame_due(bool window_asked, std::uint64_t now_us) const;
  void page_frame_ran(std::uint64_t now_us, std::optional<std::uint64_t> repaint_delay_us);
  std::uint32_t page_wait_ms(std::uint64_t now_us) const;

  // A snapshot follows every page frame when a path is set; never while watching.
  static bool snapshot_wanted(bool has_path, bool page_frame) { return has_path && page_frame; }

 private:
  static std::uint32_t wait_until(std::optional<std::uint64_t> deadline, std::uint64_t now_us);

  std::uint8_t shown_slot_ = 2;
  bool picture_shown_ = false;
  bool repaint_wanted_ = true;
  bool form_refill_wanted_ = true;
  bool stats_shown_ = false;
  bool overlay_drawn_ = false;
  std::optional<std::uint64_t> page_deadline_;
  std::optional<std::uint64_t> overlay_deadline_;
  std::optional<std::uint64_t> stats_tick_;
  std::optional<std::uint64_t> bar_deadline_;
  std::uint8_t notice_ = 0;
  std::uint64_t notice_since_ = 0;
  std::uint32_t shown_count_ = 0;
  std::optional<std::uint64_t> count_start_;
  std::uint32_t shown_fps_ = 0;
};

}  // namespace glw
