// Where each kind of window goes, and the full-screen switch's state changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window_placement.hpp"

namespace glw {
namespace {

// With zero insets the expected rectangle is the client rectangle itself, so only the placement
// arithmetic is under test.
constexpr FrameInsets NO_FRAME{0, 0, 0, 0};
// A typical caption and resize border at 96 dpi.
constexpr FrameInsets FRAME{-8, -31, 8, 8};

// A resizable window gets half its monitor, centred, with halves rounded down: 1921 x 1081 from x
// 1920 gives 960 x 540 offset by 480 and 270. Frame insets are added edge by edge, so
// 320,180,960,540 grows to 312,149,968,548. A fixed window sits dpi/8 in from the work area's
// bottom-right corner: 12 at 96 dpi, 18 at 144. At 120 dpi, 680 scales to 850, taller than 728, so
// the window is held 15 from the top and bottom.
TEST(WindowPlacement, RectanglePerKind) {
  struct Case {
    const char* name;
    WindowPlacement placement;
    std::uint32_t dpi;
    PixelRect work;
    FrameInsets frame;
    PixelRect expected;
  };
  const PixelRect work{0, 0, 1280, 720};
  // For the saturated popup, 10 * 65535 / 96 is 6826.56 and 6826 is expected, so scaled sizes are
  // truncated; the width clamps to 2147483647.
  const std::vector<Case> cases = {
      {"full screen: unchanged", {WindowKind::FullScreen, {-1920, 0, 0, 1080}}, 96, work, FRAME, {-1920, 0, 0, 1080}},
      {"resizable: centred half", {WindowKind::Resizable, {0, 0, 1280, 720}}, 96, work, NO_FRAME, {320, 180, 960, 540}},
      {"resizable: odd sizes, second monitor", {WindowKind::Resizable, {1920, 0, 3841, 1081}}, 96, work, NO_FRAME,
       {1920 + 480, 270, 1920 + 480 + 960, 270 + 540}},
      {"resizable: grown by the frame", {WindowKind::Resizable, {0, 0, 1280, 720}}, 96, work, FRAME,
       {312, 149, 968, 548}},
      {"fixed: dpi/8 from the corner", {WindowKind::Fixed, {}, 560, 680}, 96, work, NO_FRAME, {708, 28, 1268, 708}},
      {"fixed: frame outside the margin", {WindowKind::Fixed, {}, 560, 400}, 96, work, FRAME,
       {1280 - 12 - 8 - 560 - 8, 720 - 12 - 8 - 400 - 31, 1268, 708}},
      {"fixed: 144 dpi scales size and margin", {WindowKind::Fixed, {}, 400, 300}, 144, {0, 0, 2560, 1400},
       NO_FRAME, {2560 - 18 - 600, 1400 - 18 - 450, 2542, 1382}},
      {"fixed: taller than the work area is shrunk", {WindowKind::Fixed, {}, 560, 680}, 120, {0, 0, 1366, 728}, FRAME,
       {1366 - 15 - 8 - 700 - 8, 15, 1366 - 15, 728 - 15}},
      {"fixed: work area away from the origin", {WindowKind::Fixed, {}, 100, 100}, 96, {100, 40, 500, 400}, NO_FRAME,
       {388, 288, 488, 388}},
      {"popup: at the origin", {WindowKind::Popup, {}, 260, 174}, 96, work, NO_FRAME, {0, 0, 260, 174}},
      {"popup: 150 %", {WindowKind::Popup, {}, 260, 174}, 144, work, NO_FRAME, {0, 0, 390, 261}},
      {"popup: saturated", {WindowKind::Popup, {}, 0xFFFFFFFFu, 10}, 65535, work, NO_FRAME, {0, 0, 2147483647, 6826}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_rect_for_placement(c.placement, c.dpi, c.work, c.frame), c.expected) << c.name;
}

// 560 * 120 / 96 gives 700. Any result above the signed 32-bit maximum clamps to 2147483647,
// including inputs of 2^31 and up.
TEST(WindowPlacement, ScaleSaturates) {
  EXPECT_EQ(scale_for_dpi(560, 96), 560);
  EXPECT_EQ(scale_for_dpi(560, 120), 700);
  EXPECT_EQ(scale_for_dpi(0xFFFFFFFFu, 96), 2147483647);
  EXPECT_EQ(scale_for_dpi(0x80000000u, 96), 2147483647);
  EXPECT_EQ(scale_for_dpi(0x7FFFFFFFu, 96), 2147483647);
}

// The offset is the window's right and bottom minus those of the visible bounds: 1276 - 1268 and
// 716 - 708 give 8, 8. Up to 64 on a side is accepted, negative values too. 65 on one side, both
// zero, or bounds that could not be read give no offset.
TEST(WindowPlacement, VisibleFrameRule) {
  struct Case {
    const char* name;
    std::optional<PixelRect> bounds;
    std::optional<Offset> expected;
  };
  const PixelRect window{700, 20, 1276, 716};
  const std::vector<Case> cases = {
      {"invisible border of 8", PixelRect{708, 20, 1268, 708}, Offset{8, 8}},
      {"exactly 64", PixelRect{708, 20, 1212, 652}, Offset{64, 64}},
      {"65 on one side", PixelRect{708, 20, 1211, 708}, std::nullopt},
      {"negative within 64", PixelRect{708, 20, 1280, 720}, Offset{-4, -4}},
      {"both zero", PixelRect{700, 20, 1276, 716}, std::nullopt},
      {"one zero", PixelRect{700, 20, 1276, 710}, Offset{0, 6}},
      {"attribute unread", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(visible_frame_offset(window, c.bounds), c.expected) << c.name;
}

// Records each call by name, in order. save_ok and restore_ok choose what the save and restore
// steps report, and the monitor is always 1280 x 720.
class FakeFullScreen final : public FullScreenSystem {
 public:
  bool save_ok = true, restore_ok = true;
  std::vector<std::string> calls;
  bool save_placement() override {
    calls.push_back("save");
    return save_ok;
  }
  void enter(PixelRect) override { calls.push_back("enter"); }
  bool restore_placement() override {
    calls.push_back("restore");
    return restore_ok;
  }
  void leave_centred(PixelRect) override { calls.push_back("centred"); }
  PixelRect monitor() override { return {0, 0, 1280, 720}; }
};

// Entering always saves, then enters; a failed save changes only the state reached. Leaving
// restores, and centres instead when the restore fails or nothing was saved. Asking for the state
// already held makes no call and no repaint request.
TEST(WindowPlacement, FullScreenStates) {
  struct Case {
    const char* name;
    FullScreenState from;
    bool on;
    bool save_ok, restore_ok;
    FullScreenState to;
    std::vector<std::string> calls;
    bool repaint;
  };
  using enum FullScreenState;
  const std::vector<Case> cases = {
      {"enter, placement saved", Windowed, true, true, true, FullSaved, {"save", "enter"}, true},
      {"enter, placement unreadable", Windowed, true, false, true, FullNothingSaved, {"save", "enter"}, true},
      {"leave to the saved placement", FullSaved, false, true, true, Windowed, {"restore"}, true},
      {"leave, restore fails", FullSaved, false, true, false, Windowed, {"restore", "centred"}, true},
      {"leave a window made full screen", FullNothingSaved, false, true, true, Windowed, {"centred"}, true},
      {"full screen again: nothing", FullSaved, true, true, true, FullSaved, {}, false},
      {"made full screen, on again: nothing", FullNothingSaved, true, true, true, FullNothingSaved, {}, false},
      {"windowed again: nothing", Windowed, false, true, true, Windowed, {}, false},
  };
  for (const Case& c : cases) {
    WindowState state;
    state.full_screen = c.from;
    // Cleared first, so that the check sees only what set_full_screen sets.
    state.repaint_request = false;
    FakeFullScreen system;
    system.save_ok = c.save_ok;
    system.restore_ok = c.restore_ok;
    set_full_screen(state, system, c.on);
    EXPECT_EQ(state.full_screen, c.to) << c.name;
    EXPECT_EQ(system.calls, c.calls) << c.name;
    EXPECT_EQ(state.repaint_request, c.repaint) << c.name;
  }
}

}  // namespace
}  // namespace glw
