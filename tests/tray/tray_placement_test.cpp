// Where the tray panel opens and which click the reopen guard swallows.
#include <gtest/gtest.h>

#include "tray/tray_placement.hpp"

namespace glw {
namespace {

// Each want is left, top, right, bottom in pixels: the panel is 260 by 174 at 96 dpi idle and 260
// by 307 while sharing. The cases show it opening left of x when 260 more pixels would pass the
// monitor's right edge (1264 + 260 > 1280), opening right otherwise (600 to 860), and opening down
// only near the top. At 144 dpi it grows by 1.5, so 390 by 261 and 390 by 461. A monitor smaller
// than the panel pins the panel at the monitor's top-left corner at full size.
TEST(TrayPanelPlacement, Table) {
  const PixelRect screen{0, 0, 1280, 720};
  const struct {
    const char* what;
    std::int32_t x, y;
    bool tall;
    std::optional<PixelRect> monitor;
    std::uint32_t dpi;
    PixelRect want;
  } cases[] = {
      {"bottom-right icon opens up and left", 1264, 704, false, screen, 96, {1004, 530, 1264, 704}},
      {"sharing layout", 1264, 704, true, screen, 96, {1004, 397, 1264, 704}},
      {"near the top opens downward", 600, 20, false, screen, 96, {600, 20, 860, 194}},
      {"top and right at once", 1270, 5, true, screen, 96, {1010, 5, 1270, 312}},
      {"clamped into the monitor", 1300, 800, false, screen, 96, {1020, 546, 1280, 720}},
      {"144 dpi idle", 1000, 700, false, PixelRect{0, 0, 1920, 1080}, 144, {1000, 439, 1390, 700}},
      {"144 dpi sharing", 1000, 700, true, PixelRect{0, 0, 1920, 1080}, 144, {1000, 239, 1390, 700}},
      {"monitor smaller than the panel", 50, 50, true, PixelRect{0, 0, 200, 200}, 96, {0, 0, 260, 307}},
      {"second monitor to the left", -10, 1000, false, PixelRect{-1920, 0, 0, 1080}, 96, {-270, 826, -10, 1000}},
      {"no monitor", 500, 500, false, std::nullopt, 96, {500, 326, 760, 500}},
  };
  for (const auto& c : cases) {
    const PixelRect r = tray_panel_rect(c.x, c.y, c.tall, c.monitor, c.dpi);
    EXPECT_EQ(r, c.want) << c.what << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

TEST(TrayPanelPlacement, HugeDpiSaturates) {
  // A dpi of 0xFFFFFFFF would scale 260 far past the int32 range, so the width must stop at
  // INT32_MAX instead of wrapping.
  const PixelRect r = tray_panel_rect(0, 0, false, std::nullopt, 0xFFFFFFFF);
  EXPECT_EQ(r.width(), 2147483647);
}

TEST(TrayReopenGuard, TimeAndDistance) {
  // The guard remembers one click, at time 1,000,000 at (1264, 704).
  const ReopenGuard guard{1'000'000, 1264, 704};
  // The cases show a click being swallowed while now is within 600,000 after the guard (1,599,999
  // is swallowed, 1,600,000 is not) and within 32 pixels on each axis (1296 and 1232 are
  // swallowed, 1297 and 737 are not). A now earlier than the guard's time (999,999) is not
  // swallowed.
  const struct {
    std::uint64_t now;
    std::int32_t x, y;
    bool swallowed;
  } cases[] = {
      {1'000'000, 1264, 704, true},  {1'599'999, 1264, 704, true}, {1'600'000, 1264, 704, false},
      {1'100'000, 1296, 672, true},  {1'100'000, 1297, 704, false}, {1'100'000, 1264, 737, false},
      {1'100'000, 1232, 736, true},  {999'999, 1264, 704, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard_swallows_click(guard, c.now, c.x, c.y), c.swallowed) << c.now << " " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace glw
