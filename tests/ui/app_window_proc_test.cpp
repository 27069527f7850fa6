// The program windows' procedure: request flags, sizes, DPI and which messages it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32_numbers.hpp"
#include "ui/app_window.hpp"

namespace glw {
namespace {

// Gathers the four request flags so one EXPECT_EQ compares them all; the defaulted operator
// compares member by member.
struct Flags {
  bool close, escape, toggle, deactivated;
  bool operator==(const Flags&) const = default;
};

Flags flags(const WindowState& s) {
  return {s.close_request, s.escape_request, s.toggle_full_screen_request, s.deactivated};
}

// Input means the state has an event queue. Esc raises escape when owner_takes_esc is set and
// close otherwise, even without input. F11 toggles only on key down. Deactivation sets a flag but
// stays unhandled. Erase background returns 1. Over the client with input, the cursor message
// returns 1 and asks for WINDOW_SET_CURSOR, while a frame hit (2) or no input leaves it unhandled.
// Button down and mouse move ask for capture and for leave tracking only with input, and stay
// unhandled.
TEST(AppWindowProc, Requests) {
  struct Case {
    const char* name;
    bool input, owner_takes_esc;
    std::uint32_t message;
    std::uint64_t wparam;
    std::int64_t lparam;
    bool handled;
    std::int64_t result;
    std::uint32_t actions;
    Flags expected;
  };
  const std::vector<Case> cases = {
      {"close only raises close", true, false, winmsg::Close, 0, 0, true, 0, 0, {true, false, false, false}},
      {"Esc closes the settings window", true, false, winmsg::KeyDown, vkey::Escape, 0, true, 0, 0,
       {true, false, false, false}},
      {"Esc is the viewer's own", true, true, winmsg::KeyDown, vkey::Escape, 0, true, 0, 0, {false, true, false, false}},
      {"Esc without input", false, false, winmsg::KeyDown, vkey::Escape, 0, true, 0, 0, {true, false, false, false}},
      {"F11 toggles", false, false, winmsg::KeyDown, vkey::F11, 0, true, 0, 0, {false, false, true, false}},
      {"F11 released: nothing", true, false, winmsg::KeyUp, vkey::F11, 0, false, 0, 0, {}},
      {"deactivated", true, false, winmsg::Activate, winmsg::WaInactive, 0, false, 0, 0, {false, false, false, true}},
      {"activated", true, false, winmsg::Activate, 1, 0, false, 0, 0, {}},
      {"erase background", true, false, winmsg::EraseBkgnd, 0, 0, true, 1, 0, {}},
      {"cursor over the client", true, false, winmsg::SetCursor, 0, winmsg::HtClient, true, 1, WINDOW_SET_CURSOR, {}},
      {"cursor over the frame", true, false, winmsg::SetCursor, 0, 2, false, 0, 0, {}},
      {"cursor without input", false, false, winmsg::SetCursor, 0, winmsg::HtClient, false, 0, 0, {}},
      {"first button captures", true, false, winmsg::LButtonDown, 0, 0, false, 0, WINDOW_CAPTURE, {}},
      {"first move tracks leave", true, false, winmsg::MouseMove, 0, 0, false, 0, WINDOW_TRACK_LEAVE, {}},
      {"no input, no capture", false, false, winmsg::LButtonDown, 0, 0, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    WindowState s;
    // The queue's presence, not its contents, is what marks a window as having GUI input.
    if (c.input) s.events.emplace();
    s.owner_takes_esc = c.owner_takes_esc;
    const WindowAnswer answer = app_window_message(s, c.message, c.wparam, c.lparam);
    EXPECT_EQ(answer.handled, c.handled) << c.name;
    EXPECT_EQ(answer.result, c.result) << c.name;
    EXPECT_EQ(answer.actions, c.actions) << c.name;
    EXPECT_EQ(flags(s), c.expected) << c.name;
  }
}

TEST(AppWindowProc, SizeAndDpi) {
  WindowState s;
  s.events.emplace();
  s.repaint_request = false;
  // The size lparam packs height in the high 16 bits and width in the low 16 bits. It is left
  // unhandled but records the size and requests a repaint.
  EXPECT_FALSE(app_window_message(s, winmsg::Size, 0, (std::int64_t{720} << 16) | 1280).handled);
  EXPECT_TRUE(s.take_resized());
  // take_resized consumes the flag, so a second call returns false.
  EXPECT_FALSE(s.take_resized());
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.height, 720u);
  EXPECT_TRUE(s.take_repaint());

  // wparam holds the new dpi in both halves. The answer is handled and asks the window to move to
  // the suggested rectangle, and 144 / 96 gives 1.5 pixels per point.
  const WindowAnswer dpi = app_window_message(s, winmsg::DpiChanged, (144u << 16) | 144u, 0);
  EXPECT_TRUE(dpi.handled);
  EXPECT_EQ(dpi.actions, WINDOW_MOVE_TO_SUGGESTED);
  EXPECT_EQ(s.dpi, 144u);
  EXPECT_FLOAT_EQ(s.pixels_per_point, 1.5f);
  EXPECT_TRUE(s.take_repaint());

  // A window without GUI input keeps its pixels per point.
  WindowState plain;
  app_window_message(plain, winmsg::DpiChanged, 192, 0);
  EXPECT_EQ(plain.dpi, 192u);
  EXPECT_FLOAT_EQ(plain.pixels_per_point, 1.0f);
  // Dpi is capped at 65535 before dividing by 96.
  EXPECT_FLOAT_EQ(pixels_per_point_for_dpi(70000), 65535.0f / 96.0f);
}

}  // namespace
}  // namespace glw
