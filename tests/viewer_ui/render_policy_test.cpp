/*
 * Tests RenderPolicy, the render loop's decision object, by feeding it FakeClock times in
 * microseconds and checking its answers: the action for Escape and F11, when notices, the bar and
 * the cursor show, whether a frame is drawn, the shown frame rate, and how long pages wait. Tests
 * that need state build a fresh policy, then set that state with calls such as presented,
 * overlay_drawn and pointer_activity before querying it.
 */
#include "viewer/render_policy.hpp"

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"

namespace glw {
namespace {

using test::FakeClock;

TEST(RenderPolicy, EscapeAndF11) {
  EXPECT_EQ(escape_action(true), ViewerWindowAction::Close);
  EXPECT_EQ(escape_action(false), ViewerWindowAction::LeaveFullScreen);
  EXPECT_EQ(toggle_full_screen_action(true), ViewerWindowAction::EnterFullScreen);
  EXPECT_EQ(toggle_full_screen_action(false), ViewerWindowAction::LeaveFullScreen);
}

TEST(RenderPolicy, RecoveringShowsOnlyAfterHalfASecond) {
  FakeClock clock;
  RenderPolicy p;
  EXPECT_EQ(p.notice_text(1, clock.now_us()), std::nullopt);
  // Recovering (1) must last 500'000 µs: at 499'999 nothing shows, and one more microsecond brings
  // the notice.
  clock.advance_us(499'999);
  EXPECT_EQ(p.notice_text(1, clock.now_us()), std::nullopt);
  clock.advance_us(1);
  EXPECT_EQ(p.notice_text(1, clock.now_us()), TextId::Recovering);
  // A short recovery that ends is never shown.
  EXPECT_EQ(p.notice_text(0, clock.now_us()), std::nullopt);
  // The 0 ended the earlier recovery, so this 1 starts a new half-second wait and shows nothing
  // yet.
  EXPECT_EQ(p.notice_text(1, clock.now_us()), std::nullopt);
  clock.advance_us(100'000);
  EXPECT_EQ(p.notice_text(0, clock.now_us()), std::nullopt);
  // Paused and silent show at once; unknown values count as none.
  EXPECT_EQ(p.notice_text(2, clock.now_us()), TextId::ScreenPaused);
  EXPECT_EQ(p.notice_text(3, clock.now_us()), TextId::HostNotResponding);
  EXPECT_EQ(p.notice_text(7, clock.now_us()), std::nullopt);
}

TEST(RenderPolicy, BarAndCursor) {
  FakeClock clock;
  RenderPolicy p;
  EXPECT_FALSE(p.bar_visible(clock.now_us()));
  EXPECT_EQ(p.watching_cursor(clock.now_us(), false), CursorKind::Hidden);
  EXPECT_EQ(p.watching_cursor(clock.now_us(), true), CursorKind::Arrow);
  p.pointer_activity(clock.now_us());
  // The bar stays up for just under 3 s after pointer activity: it still shows at 2'999'999 µs.
  clock.advance_us(2'999'999);
  EXPECT_TRUE(p.bar_visible(clock.now_us()));
  EXPECT_EQ(p.watching_cursor(clock.now_us(), false), CursorKind::Arrow);
  EXPECT_TRUE(p.overlay_wanted(false, clock.now_us()));
  EXPECT_EQ(p.watching_wait_ms(true, clock.now_us()), 0u);
  // The pointer resting over the bar keeps it up.
  p.overlay_drawn(clock.now_us(), std::nullopt, true);
  // That draw at 2.999999 s restarts the 3 s: the bar still shows at 4.999999 s and is gone at
  // 5.999999 s.
  clock.advance_us(2'000'000);
  EXPECT_TRUE(p.bar_visible(clock.now_us()));
  clock.advance_us(1'000'000);
  EXPECT_FALSE(p.bar_visible(clock.now_us()));
  EXPECT_FALSE(p.overlay_wanted(false, clock.now_us()));
  // Once the bar is hidden the watching wait is 50 ms.
  EXPECT_EQ(p.watching_wait_ms(false, clock.now_us()), 50u);
}

TEST(RenderPolicy, DrawTable) {
  FakeClock clock;
  RenderPolicy p;
  const std::uint64_t t = clock.now_us();
  struct Case {
    const char* name;
    bool picture_shown;
    bool overlay_drawn_before;
    bool stats_tick_set;
    DrawInputs in;
    bool draw;
  };
  const Case cases[] = {
      {"nothing of this set yet", false, false, false, {.overlay = true, .input_taken = true, .resized = true, .now_us = t}, false},
      {"first fresh picture", false, false, false, {.fresh_picture = true, .now_us = t}, true},
      {"idle, no overlay", true, false, false, {.now_us = t}, false},
      {"resize, no overlay", true, false, false, {.resized = true, .now_us = t}, true},
      {"overlay gone: one clearing frame", true, true, true, {.now_us = t}, true},
      {"overlay, no tick yet", true, false, false, {.overlay = true, .now_us = t}, true},
      {"overlay, tick pending, idle", true, false, true, {.overlay = true, .now_us = t}, false},
      {"overlay, input", true, false, true, {.overlay = true, .input_taken = true, .now_us = t}, true},
      {"overlay, tick passed", true, false, true, {.overlay = true, .now_us = t + 1'000'000}, true},
  };
  // Each case gets its own policy q, so one case's presents and ticks never carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderPolicy q;
    // When overlay_drawn_before is false, a second present without the overlay follows the tick,
    // so the last frame shown had none.
    if (c.picture_shown) q.presented(t, c.overlay_drawn_before, true);
    if (c.stats_tick_set) q.overlay_drawn(t, std::nullopt, false);
    if (c.picture_shown && !c.overlay_drawn_before) q.presented(t, false, false);
    EXPECT_EQ(q.should_draw(c.in), c.draw);
  }
}

TEST(RenderPolicy, NewStreamResetsAndPlaneSetWaitsForPicture) {
  FakeClock clock;
  RenderPolicy p;
  p.toggle_stats();
  p.pointer_activity(clock.now_us());
  p.presented(clock.now_us(), true, true);
  p.set_shown_slot(0);
  p.adopt_stream();
  EXPECT_FALSE(p.stats_shown());
  EXPECT_FALSE(p.bar_visible(clock.now_us()));
  EXPECT_EQ(p.shown_fps(), 0u);
  // A new plane set resets the shown slot to 2 and clears picture_shown, so even a resize draws
  // nothing until a picture arrives.
  p.new_plane_set();
  EXPECT_EQ(p.shown_slot(), 2);
  EXPECT_FALSE(p.picture_shown());
  EXPECT_FALSE(p.should_draw({.resized = true, .now_us = clock.now_us()}));
}

TEST(RenderPolicy, ShownFramesPerWholeSecond) {
  FakeClock clock;
  RenderPolicy p;
  for (int i = 0; i < 60; ++i) {
    p.presented(clock.now_us(), false, true);
    clock.advance_us(16'667);
  }
  // 60 presents 16'667 µs apart span 983'353 µs; the 61st comes at 1'000'020 µs, past a whole
  // second, and all 61 are counted.
  EXPECT_EQ(p.shown_fps(), 0u);  // 59 intervals: not yet a whole second
  p.presented(clock.now_us(), false, true);
  EXPECT_EQ(p.shown_fps(), 61u);
}

TEST(RenderPolicy, PagesRepaintAndWait) {
  FakeClock clock;
  RenderPolicy p;
  EXPECT_TRUE(p.page_frame_due(false, clock.now_us()));  // at start
  // A frame that asks for 20'000 µs makes the next page frame due 20 ms later, unless a repaint is
  // forced.
  p.page_frame_ran(clock.now_us(), 20'000);
  EXPECT_FALSE(p.page_frame_due(false, clock.now_us()));
  EXPECT_TRUE(p.page_frame_due(true, clock.now_us()));
  EXPECT_EQ(p.page_wait_ms(clock.now_us()), 20u);
  clock.advance_us(20'000);
  EXPECT_TRUE(p.page_frame_due(false, clock.now_us()));
  // With no requested delay, pages wait 50 ms, until want_repaint makes a frame due at once.
  p.page_frame_ran(clock.now_us(), std::nullopt);
  EXPECT_EQ(p.page_wait_ms(clock.now_us()), 50u);
  p.want_repaint();
  EXPECT_TRUE(p.page_frame_due(false, clock.now_us()));
}

TEST(RenderPolicy, SnapshotOnlyAfterPageFrames) {
  // A snapshot is wanted only when both conditions are true.
  EXPECT_TRUE(RenderPolicy::snapshot_wanted(true, true));
  EXPECT_FALSE(RenderPolicy::snapshot_wanted(true, false));
  EXPECT_FALSE(RenderPolicy::snapshot_wanted(false, true));
}

}  // namespace
}  // namespace glw
