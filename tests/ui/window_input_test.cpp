// Window messages into GUI events: keys, characters, buttons, wheel, focus.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/win32_numbers.hpp"
#include "ui/window_input.hpp"

namespace glw {
namespace {

// Gives the state an engaged, empty event queue, because every helper below dereferences `events`
// without checking it first.
WindowState input_window() {
  WindowState state;
  state.events.emplace();
  return state;
}

// Forwards one message with wparam and lparam defaulting to zero and returns the flags the
// translation asked for, so each case can compare them directly.
InputFlags send(WindowState& s, std::uint32_t message, std::uint64_t wparam = 0, std::int64_t lparam = 0) {
  return translate_window_message(s, message, wparam, lparam);
}

// Collects the UTF-8 text of each Text event in queue order, leaving out every other kind of
// event, so a case can compare exactly what would be typed.
std::vector<std::string> texts(const WindowState& s) {
  std::vector<std::string> out;
  for (const GuiEvent& e : *s.events)
    if (const auto* t = std::get_if<gui_event::Text>(&e)) out.push_back(t->utf8);
  return out;
}

// Counts the queued events holding alternative T, for example how many Copy or Key events one key
// press produced.
template <typename T>
int count(const WindowState& s) {
  int n = 0;
  for (const GuiEvent& e : *s.events) n += std::holds_alternative<T>(e) ? 1 : 0;
  return n;
}

// Each case feeds its UTF-16 units as separate Char messages; the pair 0xD83D, 0xDE00 combines as
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, yet the same value sent as one unit is dropped, so
// only pairs reach past 16 bits.
TEST(WindowInput, CharactersAndSurrogates) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> units;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain letter", {'a'}, {"a"}},
      {"two-byte", {0xE9}, {"\xC3\xA9"}},
      {"pair gives one four-byte character", {0xD83D, 0xDE00}, {"\xF0\x9F\x98\x80"}},
      {"lone low surrogate", {0xDE00}, {}},
      {"high then plain keeps the plain only", {0xD83D, 'b'}, {"b"}},
      {"control characters", {0x08, 0x1B, 0x7F, 0x85}, {}},
      {"beyond 16 bits", {0x1F600}, {}},
  };
  for (const Case& c : cases) {
    WindowState s = input_window();
    for (std::uint64_t u : c.units) send(s, winmsg::Char, u);
    EXPECT_EQ(texts(s), c.expected) << c.name;
    // No case may leave a high surrogate waiting, not even one followed by a plain character,
    // since it would otherwise combine with a later Char.
    EXPECT_FALSE(s.pending_high_surrogate.has_value()) << c.name;
  }
}

// Each case presses its held modifiers, then one key and the Char that follows it, and checks the
// clipboard events and the typed text that result.
TEST(WindowInput, CtrlShortcutsAndAltGr) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> held;  // modifier keys pressed first
    std::uint32_t vk;
    std::uint64_t ch;                  // the WM_CHAR that follows, 0 for none
    std::optional<std::string> clipboard;
    int copies, cuts, pastes;
    std::vector<std::string> typed;
  };
  const std::vector<Case> cases = {
      {"Ctrl+A: key, no text", {vkey::Control}, 'A', 0x01, std::nullopt, 0, 0, 0, {}},
      {"Ctrl+C copies", {vkey::Control}, 'C', 0x03, std::nullopt, 1, 0, 0, {}},
      {"Ctrl+X cuts", {vkey::Control}, 'X', 0x18, std::nullopt, 0, 1, 0, {}},
      {"Ctrl+V pastes", {vkey::Control}, 'V', 0x16, "pasted", 0, 0, 1, {}},
      {"Ctrl+V on an empty clipboard", {vkey::Control}, 'V', 0x16, std::nullopt, 0, 0, 0, {}},
      {"AltGr types", {vkey::Control, vkey::Menu}, 'E', 0x20AC, "unused", 0, 0, 0, {"\xE2\x82\xAC"}},
      {"AltGr+V is no paste", {vkey::Control, vkey::Menu}, 'V', '@', "unused", 0, 0, 0, {"@"}},
      {"Shift types", {vkey::Shift}, 'A', 'A', std::nullopt, 0, 0, 0, {"A"}},
      {"Ctrl with a printable character types nothing", {vkey::Control}, 'B', 'b', std::nullopt, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    WindowState s = input_window();
    int paste_calls = 0;
    s.paste = [&] {
      ++paste_calls;
      return c.clipboard;
    };
    // Alt arrives as SysKeyDown, like the system sends it, and Control with Menu held together
    // stands for AltGr; clearing the queue afterwards drops their ModifiersChanged events so only
    // the shortcut's own events are counted.
    for (std::uint32_t m : c.held) send(s, m == vkey::Menu ? winmsg::SysKeyDown : winmsg::KeyDown, m);
    s.events->clear();
    EXPECT_EQ(send(s, winmsg::KeyDown, c.vk), INPUT_REPAINT) << c.name;
    // With Ctrl alone the system sends control codes such as 0x16 for V, and these must type
    // nothing.
    if (c.ch != 0) send(s, winmsg::Char, c.ch);
    EXPECT_EQ(count<gui_event::Copy>(s), c.copies) << c.name;
    EXPECT_EQ(count<gui_event::Cut>(s), c.cuts) << c.name;
    EXPECT_EQ(count<gui_event::Paste>(s), c.pastes) << c.name;
    EXPECT_EQ(texts(s), c.typed) << c.name;
    ASSERT_EQ(count<gui_event::Key>(s), 1) << c.name;
    // The paste callback runs once for Ctrl+V, even on an empty clipboard (which then yields no
    // Paste event), and never under AltGr.
    EXPECT_EQ(paste_calls, c.vk == 'V' && c.held.size() == 1 ? 1 : 0) << c.name;
    if (c.pastes == 1) {
      // The paste comes before its key, with the clipboard's text read at the key press.
      ASSERT_EQ(std::get<gui_event::Paste>((*s.events)[0]).text, *c.clipboard);
      EXPECT_TRUE(std::holds_alternative<gui_event::Key>((*s.events)[1]));
    }
  }
}

// Top-row digits and numpad codes 0x60 to 0x69 both map to Num0 to Num9; the last three codes in
// the table map to no key.
TEST(WindowInput, KeyTableAndModifierEvents) {
  struct Case {
    std::uint32_t vk;
    std::optional<GuiKey> key;
  };
  const std::vector<Case> cases = {
      {'0', GuiKey::Num0},  {'9', GuiKey::Num9},          {0x60, GuiKey::Num0}, {0x69, GuiKey::Num9},
      {'A', GuiKey::A},     {'Z', GuiKey::Z},             {0x70, GuiKey::F1},   {0x7B, GuiKey::F12},
      {0x08, GuiKey::Backspace}, {0x2E, GuiKey::Delete},  {0xBA, GuiKey::Semicolon}, {0xDE, GuiKey::Quote},
      {0xC0, GuiKey::Backtick},  {0x7C, std::nullopt},    {0x5B, std::nullopt}, {0x6A, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gui_key_for_virtual_key(c.vk), c.key) << c.vk;

  WindowState s = input_window();
  // An unmapped key still asks for a repaint; the system-key messages do not.
  EXPECT_EQ(send(s, winmsg::KeyDown, 0x5B), INPUT_REPAINT);
  // Returns no flags, but still sets alt, as the first ModifiersChanged shows.
  EXPECT_EQ(send(s, winmsg::SysKeyDown, vkey::Menu), 0u);
  // Bit 30 of lparam is the previous key state; a second Shift press with it set changes nothing,
  // so no second Shift event is queued.
  EXPECT_EQ(send(s, winmsg::KeyDown, vkey::Shift, std::int64_t{1} << 30), INPUT_REPAINT);
  EXPECT_EQ(send(s, winmsg::KeyDown, vkey::Shift, std::int64_t{1} << 30), INPUT_REPAINT);  // repeat: no change
  send(s, winmsg::KeyDown, '5', std::int64_t{1} << 30);
  ASSERT_EQ(s.events->size(), 3u);
  EXPECT_EQ(std::get<gui_event::ModifiersChanged>((*s.events)[0]).modifiers, (Modifiers{.alt = true}));
  EXPECT_EQ(std::get<gui_event::ModifiersChanged>((*s.events)[1]).modifiers, (Modifiers{.alt = true, .shift = true}));
  const auto key = std::get<gui_event::Key>((*s.events)[2]);
  EXPECT_EQ(key.key, GuiKey::Num5);
  EXPECT_TRUE(key.pressed);
  EXPECT_TRUE(key.repeat);
  EXPECT_EQ(key.modifiers, (Modifiers{.alt = true, .shift = true}));
  // Ctrl sets both ctrl and command, while mac_cmd stays false.
  send(s, winmsg::KeyDown, vkey::Control);
  EXPECT_TRUE(s.modifiers.ctrl);
  EXPECT_TRUE(s.modifiers.command);
  EXPECT_FALSE(s.modifiers.mac_cmd);
}

// Losing focus must first report empty modifiers, then Focus{false}, and forget held buttons, so
// no key or button stays stuck down while the window is away.
TEST(WindowInput, FocusLossClearsModifiersFirst) {
  WindowState s = input_window();
  send(s, winmsg::KeyDown, vkey::Shift);
  s.held_buttons = 2;
  s.events->clear();
  EXPECT_EQ(send(s, winmsg::KillFocus), INPUT_REPAINT);
  ASSERT_EQ(s.events->size(), 2u);
  EXPECT_EQ(std::get<gui_event::ModifiersChanged>((*s.events)[0]).modifiers, Modifiers{});
  EXPECT_FALSE(std::get<gui_event::Focus>((*s.events)[1]).gained);
  EXPECT_FALSE(s.focused);
  EXPECT_EQ(s.held_buttons, 0);
  // Without modifiers only the focus event.
  s.events->clear();
  send(s, winmsg::KillFocus);
  // With nothing held, no ModifiersChanged is queued.
  EXPECT_EQ(s.events->size(), 1u);
  send(s, winmsg::SetFocus);
  EXPECT_TRUE(s.focused);
  EXPECT_TRUE(std::get<gui_event::Focus>(s.events->back()).gained);
}

// Coordinates are divided by pixels_per_point, so (-20, 30) in pixels becomes (-10, 15) in points;
// capture is asked for only on the first press from zero held, release only when the count returns
// to zero.
TEST(WindowInput, ButtonsCaptureWhileAnyIsDown) {
  WindowState s = input_window();
  s.pixels_per_point = 2.0f;
  struct Step {
    std::uint32_t message;
    std::uint64_t wparam;
    InputFlags flags;
    std::uint8_t held;
  };
  const std::vector<Step> steps = {
      {winmsg::LButtonDown, 0, INPUT_REPAINT | INPUT_CAPTURE, 1},
      {winmsg::RButtonDown, 0, INPUT_REPAINT, 2},
      {winmsg::LButtonUp, 0, INPUT_REPAINT, 1},
      {winmsg::RButtonUp, 0, INPUT_REPAINT | INPUT_RELEASE, 0},  // released outside: still seen
      {winmsg::MButtonUp, 0, INPUT_REPAINT | INPUT_RELEASE, 0},  // never below zero
      {winmsg::XButtonDown, std::uint64_t{2} << 16, INPUT_REPAINT | INPUT_CAPTURE, 1},
      {winmsg::XButtonUp, std::uint64_t{2} << 16, INPUT_REPAINT | INPUT_RELEASE, 0},
      {winmsg::XButtonDown, std::uint64_t{3} << 16, INPUT_REPAINT, 0},  // no such button
      {winmsg::LButtonDblClk, 0, INPUT_REPAINT | INPUT_CAPTURE, 1},
      {winmsg::RButtonDblClk, 0, 0, 1},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(send(s, steps[i].message, steps[i].wparam, pack_point(-20, 30)), steps[i].flags) << i;
    EXPECT_EQ(s.held_buttons, steps[i].held) << i;
  }
  const auto first = std::get<gui_event::Button>((*s.events)[0]);
  EXPECT_FLOAT_EQ(first.x, -10.0f);
  EXPECT_FLOAT_EQ(first.y, 15.0f);
  EXPECT_EQ(first.button, PointerButton::Primary);
  EXPECT_EQ(std::get<gui_event::Button>((*s.events)[5]).button, PointerButton::Extra2);
  // Ten steps give eight Button events; the unknown extra button and the right double-click add
  // none.
  EXPECT_EQ(count<gui_event::Button>(s), 8);

  // The held count stops at 255 instead of wrapping to zero.
  s.held_buttons = 255;
  send(s, winmsg::LButtonDown, 0, 0);
  EXPECT_EQ(s.held_buttons, 255);
}

// The wheel delta is divided by 120 per line, so 30 gives 0.25; the horizontal sign is flipped, so
// 60 gives -0.5.
TEST(WindowInput, WheelMovesInFractionalLines) {
  struct Case {
    std::uint32_t message;
    std::int16_t delta;
    float dx, dy;
  };
  const std::vector<Case> cases = {
      {winmsg::MouseWheel, 120, 0, 1},       {winmsg::MouseWheel, 30, 0, 0.25f},
      {winmsg::MouseWheel, -240, 0, -2},     {winmsg::MouseHWheel, 60, -0.5f, 0},
      {winmsg::MouseHWheel, -120, 1, 0},
  };
  for (const Case& c : cases) {
    WindowState s = input_window();
    // Casting through uint16 puts the signed delta's bits in wparam's high word, where the message
    // carries it.
    const std::uint64_t wparam = static_cast<std::uint64_t>(static_cast<std::uint16_t>(c.delta)) << 16;
    EXPECT_EQ(send(s, c.message, wparam), INPUT_REPAINT);
    const auto wheel = std::get<gui_event::Wheel>(s.events->at(0));
    EXPECT_FLOAT_EQ(wheel.dx, c.dx) << c.delta;
    EXPECT_FLOAT_EQ(wheel.dy, c.dy) << c.delta;
  }
}

TEST(WindowInput, MouseLeaveTracking) {
  WindowState s = input_window();
  // Only the first move after entering, or after a leave, asks for leave tracking.
  EXPECT_EQ(send(s, winmsg::MouseMove, 0, pack_point(3, 4)), INPUT_REPAINT | INPUT_TRACK_LEAVE);
  EXPECT_EQ(send(s, winmsg::MouseMove, 0, pack_point(5, 6)), INPUT_REPAINT);
  EXPECT_EQ(send(s, winmsg::MouseLeave), INPUT_REPAINT);
  EXPECT_EQ(send(s, winmsg::MouseMove, 0, pack_point(5, 6)), INPUT_REPAINT | INPUT_TRACK_LEAVE);
  EXPECT_EQ(count<gui_event::PointerGone>(s), 1);
  // DeadChar and Size produce no flags.
  EXPECT_EQ(send(s, winmsg::DeadChar, 'a'), 0u);
  EXPECT_EQ(send(s, winmsg::Size, 0, 0), 0u);
}

// take_raw_input turns the pixel size into points by dividing by pixels_per_point: 1280 / 1.5 ≈
// 853.3 and 720 / 1.5 = 480, while a 70000 width is capped at 65535 and zero stays zero.
TEST(WindowInput, RawInputTakesTheQueue) {
  struct Case {
    std::uint32_t width, height;
    float ppp;
    float w_points, h_points;
  };
  const std::vector<Case> cases = {
      {70000, 1000, 1.0f, 65535, 1000},
      {1280, 720, 1.5f, 1280 / 1.5f, 480},
      {0, 0, 1.0f, 0, 0},
  };
  for (const Case& c : cases) {
    WindowState s = input_window();
    s.pixels_per_point = c.ppp;
    send(s, winmsg::Char, 'q');
    s.focused = false;
    RawInput raw = take_raw_input(s, c.width, c.height, 2.5);
    EXPECT_FLOAT_EQ(raw.screen_width, c.w_points);
    EXPECT_FLOAT_EQ(raw.screen_height, c.h_points);
    EXPECT_EQ(raw.time, 2.5);
    EXPECT_FALSE(raw.focused);
    EXPECT_FLOAT_EQ(raw.pixels_per_point, c.ppp);
    // The Char queued before the call comes out in RawInput, and the state keeps an engaged but
    // empty queue for the next messages.
    EXPECT_EQ(raw.events.size(), 1u);
    ASSERT_TRUE(s.events.has_value());
    EXPECT_TRUE(s.events->empty());
  }
}

// 64-bit Windows returns a style with its top bit (WS_POPUP) set sign-extended: the style is
// still its low 32 bits, WS_VISIBLE and all.
TEST(WindowStyleBits, LowThirtyTwoBitsOfTheValue) {
  EXPECT_EQ(window_style_bits(0x10CF0000), 0x10CF0000u);
  // The cast gives a negative value that is sign-extended, yet only the low 32 bits come back.
  EXPECT_EQ(window_style_bits(static_cast<std::int32_t>(0x90000000u)), 0x90000000u);  // popup, visible
  EXPECT_EQ(window_style_bits(0x90000000ll), 0x90000000u);
  EXPECT_EQ(window_style_bits(-1), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace glw
