/*
 * Translates Win32 window messages into GuiEvents queued on a WindowState and tells the caller,
 * through InputFlags, whether to repaint, capture or release the mouse, or start leave tracking.
 * The state carries what messages do not: focus, the current modifiers, a count of held buttons, a
 * pending UTF-16 high surrogate and whether leave tracking is armed. Modifier changes are queued
 * before the key event that caused them, so every event carries the modifiers current at that
 * point. Once a frame, take_raw_input moves the queue into a RawInput.
 */
#include "ui/window_input.hpp"

#include <string>

#include "platform/win32_numbers.hpp"

namespace glw {
namespace {

// The words are signed, so a pointer left of or above the client area gives a negative coordinate
// and a backward wheel gives a negative delta; for example, 0xFFFF reads as -1.
std::int16_t low_word(std::uint64_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
std::int16_t high_word(std::uint64_t v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

// Standard UTF-8 encoding. Example: U+00E9 becomes 0xC3 0xA9. The caller passes code points up to
// U+10FFFF, because char_message builds them from UTF-16.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// When no queue is attached, the event is dropped while the state changes still take effect.
void queue(WindowState& state, GuiEvent event) {
  if (state.events) state.events->push_back(std::move(event));
}

// Control sets both ctrl and command, so command-based shortcuts work on this platform.
// Auto-repeat of a held modifier sends the same state again and queues nothing.
void set_modifier(WindowState& state, std::uint32_t vk, bool pressed) {
  Modifiers next = state.modifiers;
  if (vk == vkey::Shift) {
    next.shift = pressed;
  } else if (vk == vkey::Control) {
    next.ctrl = pressed;
    next.command = pressed;
  } else if (vk == vkey::Menu) {
    next.alt = pressed;
  } else {
    return;
  }
  if (next == state.modifiers) return;
  state.modifiers = next;
  queue(state, gui_event::ModifiersChanged{next});
}

InputFlags key_message(WindowState& state, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  const bool pressed = message == winmsg::KeyDown || message == winmsg::SysKeyDown;
  // Bit 30 of a key message's lparam is set when the key was already down, which marks
  // auto-repeat.
  const bool repeat = pressed && ((static_cast<std::uint64_t>(lparam) >> 30) & 1) != 0;
  const auto vk = static_cast<std::uint32_t>(wparam);
  // Only plain key messages ask for a repaint; system-key messages still queue their events.
  const InputFlags done = (message == winmsg::KeyDown || message == winmsg::KeyUp) ? InputFlags{INPUT_REPAINT} : InputFlags{0};
  set_modifier(state, vk, pressed);
  const std::optional<GuiKey> key = gui_key_for_virtual_key(vk);
  if (!key) return done;
  // The clipboard events go before the key event itself, and Ctrl+Alt (AltGr) produces none. A
  // paste is queued only if the callback returns text.
  if (pressed && state.modifiers.ctrl && !state.modifiers.alt) {
    if (*key == GuiKey::C) {
      queue(state, gui_event::Copy{});
    } else if (*key == GuiKey::X) {
      queue(state, gui_event::Cut{});
    } else if (*key == GuiKey::V && state.paste) {
      if (std::optional<std::string> text = state.paste()) queue(state, gui_event::Paste{std::move(*text)});
    }
  }
  queue(state, gui_event::Key{*key, pressed, repeat, state.modifiers});
  return done;
}

InputFlags char_message(WindowState& state, std::uint64_t wparam) {
  // Values above 16 bits are not UTF-16 units; they are ignored, though a repaint is still
  // requested.
  if (wparam > 0xFFFF) return INPUT_REPAINT;
  const auto unit = static_cast<std::uint16_t>(wparam);
  char32_t cp = 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    state.pending_high_surrogate = unit;
    return INPUT_REPAINT;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    const std::optional<std::uint16_t> high = std::exchange(state.pending_high_surrogate, std::nullopt);
    if (!high) return 0;
    // Example: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (unit - 0xDC00);
  } else {
    // A plain unit discards a high surrogate that was never completed.
    state.pending_high_surrogate.reset();
    cp = unit;
  }
  // C0 and C1 control characters come through as key events, not as text.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 0;
  // Ctrl+letter is a shortcut, not typing; Ctrl+Alt (AltGr) still types.
  if (state.modifiers.ctrl && !state.modifiers.alt) return 0;
  std::string utf8;
  append_utf8(utf8, cp);
  queue(state, gui_event::Text{std::move(utf8)});
  return INPUT_REPAINT;
}

InputFlags button_message(WindowState& state, PointerButton button, bool pressed, std::int64_t lparam) {
  const float x = low_word(static_cast<std::uint64_t>(lparam)) / state.pixels_per_point;
  const float y = high_word(static_cast<std::uint64_t>(lparam)) / state.pixels_per_point;
  queue(state, gui_event::Button{x, y, button, pressed, state.modifiers});
  InputFlags flags = INPUT_REPAINT;
  // The count saturates at 255. The first press asks for capture, and releasing the last held
  // button asks for release, as does a release when the count is already 0.
  const std::uint8_t before = state.held_buttons;
  if (pressed) {
    if (before < 255) state.held_buttons = static_cast<std::uint8_t>(before + 1);
    if (before == 0) flags |= INPUT_CAPTURE;
  } else {
    if (before > 0) state.held_buttons = static_cast<std::uint8_t>(before - 1);
    if (before <= 1) flags |= INPUT_RELEASE;
  }
  return flags;
}

std::optional<PointerButton> x_button(std::uint64_t wparam) {
  // The X button number is in the high word of wparam; anything else requests only a repaint.
  switch (static_cast<std::uint16_t>((wparam >> 16) & 0xFFFF)) {
    case winmsg::XButton1: return PointerButton::Extra1;
    case winmsg::XButton2: return PointerButton::Extra2;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<GuiKey> gui_key_for_virtual_key(std::uint32_t vk) {
  using enum GuiKey;
  switch (vk) {
    case vkey::Back: return Backspace;
    case vkey::Tab: return Tab;
    case vkey::Return: return Enter;
    case vkey::Escape: return Escape;
    case vkey::Space: return Space;
    case vkey::Prior: return PageUp;
    case vkey::Next: return PageDown;
    case vkey::End: return End;
    case vkey::Home: return Home;
    case vkey::Left: return ArrowLeft;
    case vkey::Up: return ArrowUp;
    case vkey::Right: return ArrowRight;
    case vkey::Down: return ArrowDown;
    case vkey::Insert: return Insert;
    case vkey::Delete: return Delete;
    case vkey::Oem1: return Semicolon;
    case vkey::OemPlus: return Equals;
    case vkey::OemComma: return Comma;
    case vkey::OemMinus: return Minus;
    case vkey::OemPeriod: return Period;
    case vkey::Oem2: return Slash;
    case vkey::Oem3: return Backtick;
    case vkey::Oem4: return OpenBracket;
    case vkey::Oem5: return Backslash;
    case vkey::Oem6: return CloseBracket;
    case vkey::Oem7: return Quote;
    default: break;
  }
  // Digit-row and numpad digits both map to Num0..Num9 by offset, which relies on GuiKey's digits,
  // letters and F1..F12 being consecutive.
  if (vk >= vkey::Digit0 && vk <= vkey::Digit0 + 9)
    return static_cast<GuiKey>(static_cast<std::uint32_t>(Num0) + (vk - vkey::Digit0));
  if (vk >= vkey::Numpad0 && vk <= vkey::Numpad0 + 9)
    return static_cast<GuiKey>(static_cast<std::uint32_t>(Num0) + (vk - vkey::Numpad0));
  if (vk >= vkey::LetterA && vk < vkey::LetterA + 26)
    return static_cast<GuiKey>(static_cast<std::uint32_t>(A) + (vk - vkey::LetterA));
  if (vk >= vkey::F1 && vk < vkey::F1 + 12)
    return static_cast<GuiKey>(static_cast<std::uint32_t>(F1) + (vk - vkey::F1));
  return std::nullopt;
}

InputFlags translate_window_message(WindowState& state, std::uint32_t message, std::uint64_t wparam,
                                    std::int64_t lparam) {
  const auto lp = static_cast<std::uint64_t>(lparam);
  switch (message) {
    case winmsg::SetFocus:
      state.focused = true;
      queue(state, gui_event::Focus{true});
      return INPUT_REPAINT;
    case winmsg::KillFocus:
      state.focused = false;
      // Losing focus forgets held buttons and modifiers, because their releases go elsewhere. The
      // cleared modifiers are queued before Focus{false}, so no key stays stuck with Ctrl held.
      state.held_buttons = 0;
      if (state.modifiers != Modifiers{}) {
        state.modifiers = {};
        queue(state, gui_event::ModifiersChanged{state.modifiers});
      }
      queue(state, gui_event::Focus{false});
      return INPUT_REPAINT;
    case winmsg::KeyDown:
    case winmsg::SysKeyDown:
    case winmsg::KeyUp:
    case winmsg::SysKeyUp:
      return key_message(state, message, wparam, lparam);
    case winmsg::Char:
      return char_message(state, wparam);
    case winmsg::MouseMove: {
      queue(state, gui_event::PointerMoved{low_word(lp) / state.pixels_per_point, high_word(lp) / state.pixels_per_point});
      InputFlags flags = INPUT_REPAINT;
      // The first move after a leave asks for leave tracking again; MouseLeave clears the flag.
      if (!state.tracking_leave) {
        state.tracking_leave = true;
        flags |= INPUT_TRACK_LEAVE;
      }
      return flags;
    }
    case winmsg::LButtonDown:
    // A double click counts as a press, because Windows sends it in place of the second
    // button-down.
    case winmsg::LButtonDblClk: return button_message(state, PointerButton::Primary, true, lparam);
    case winmsg::RButtonDown: return button_message(state, PointerButton::Secondary, true, lparam);
    case winmsg::MButtonDown: return button_message(state, PointerButton::Middle, true, lparam);
    case winmsg::LButtonUp: return button_message(state, PointerButton::Primary, false, lparam);
    case winmsg::RButtonUp: return button_message(state, PointerButton::Secondary, false, lparam);
    case winmsg::MButtonUp: return button_message(state, PointerButton::Middle, false, lparam);
    case winmsg::XButtonDown:
    case winmsg::XButtonUp: {
      const std::optional<PointerButton> button = x_button(wparam);
      if (!button) return INPUT_REPAINT;
      return button_message(state, *button, message == winmsg::XButtonDown, lparam);
    }
    case winmsg::MouseWheel:
    case winmsg::MouseHWheel: {
      // Fractional lines: touchpads send steps well below one notch (120).
      const float d = static_cast<float>(high_word(wparam)) / 120.0f;
      if (message == winmsg::MouseWheel)
        queue(state, gui_event::Wheel{0.0f, d, state.modifiers});
      else
        queue(state, gui_event::Wheel{-d, 0.0f, state.modifiers});
      return INPUT_REPAINT;
    }
    case winmsg::MouseLeave:
      state.tracking_leave = false;
      queue(state, gui_event::PointerGone{});
      return INPUT_REPAINT;
    // Unhandled messages return no flags, so the caller does not repaint.
    default:
      return 0;
  }
}

RawInput take_raw_input(WindowState& state, std::uint32_t width, std::uint32_t height, double time) {
  std::vector<GuiEvent> events;
  if (state.events) {
    // The swap hands the queue's contents to this frame, and the reserve gives the now-empty queue
    // room for the next frame's events. Without a queue, the frame gets no events.
    events.swap(*state.events);
    state.events->reserve(64);
  }
  return make_raw_input(width, height, state.pixels_per_point, time, state.focused, std::move(events));
}

}  // namespace glw
