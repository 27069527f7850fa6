#pragma once
// GUI input as the windows deliver it (filled from Win32 or SDL messages), in points.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace glw {

enum class GuiKey : std::uint8_t {
  Backspace, Tab, Enter, Escape, Space, PageUp, PageDown, End, Home,
  ArrowLeft, ArrowUp, ArrowRight, ArrowDown, Insert, Delete,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Semicolon, Equals, Comma, Minus, Period, Slash, Backtick, OpenBracket, Backslash, CloseBracket, Quote,
  Count
};

struct Modifiers {
  bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
  bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr int POINTER_BUTTON_COUNT = 5;

namespace gui_event {
struct Focus { bool gained; };
struct ModifiersChanged { Modifiers modifiers; };
struct Key { GuiKey key; bool pressed; bool repeat; Modifiers modifiers; };
struct Copy {};
struct Cut {};
struct Paste { std::string text; };
struct Text { std::string utf8; };
struct PointerMoved { float x, y; };
struct Button { float x, y; PointerButton button; bool pressed; Modifiers modifiers; };
struct PointerGone {};
struct Wheel { float dx, dy; Modifiers modifiers; };  // in lines
}  // namespace gui_event

using GuiEvent = std::variant<gui_event::Focus, gui_event::ModifiersChanged, gui_event::Key, gui_event::Copy,
                              gui_event::Cut, gui_event::Paste, gui_event::Text, gui_event::PointerMoved,
                              gui_event::Button, gui_event::PointerGone, gui_event::Wheel>;

// One frame's input.
struct RawInput {
  float screen_width = 0, screen_height = 0;  // points
  double time = 0;                            // seconds since the window's UI began
  bool focused = true;
  float pixels_per_point = 1;
  std::vector<GuiEvent> events;
};

// The screen rectangle from a client size in pixels (each side at most 65535 pixels).
RawInput make_raw_input(std::uint32_t width, std::uint32_t height, float pixels_per_point, double time, bool focused,
                        std::vector<GuiEvent> events);

}  // namespace glw
