#pragma once
// Window messages (Win32 numbers; the Linux backend speaks them too) into GUI input events.
#include <cstdint>
#include <optional>

#include "ui/gui_input.hpp"
#include "ui/window_state.hpp"

namespace glw {

// What the window procedure must do after a translated message.
enum InputFlag : std::uint32_t {
  INPUT_REPAINT = 1u << 0,
  INPUT_TRACK_LEAVE = 1u << 1,
  INPUT_CAPTURE = 1u << 2,
  INPUT_RELEASE = 1u << 3,
};
using InputFlags = std::uint32_t;

// The logical key of a Windows virtual key; nothing for keys the GUI does not know.
std::optional<GuiKey> gui_key_for_virtual_key(std::uint32_t vk);

// Queues the GUI events of one message into state.events (which must exist) and returns the
// side effects to perform. Messages that are not input return no flags.
InputFlags translate_window_message(WindowState& state, std::uint32_t message, std::uint64_t wparam,
                                    std::int64_t lparam);

// Moves the queued events into one frame's raw input (width and height: client pixels).
RawInput take_raw_input(WindowState& state, std::uint32_t width, std::uint32_t height, double time);

// lParam of a mouse message for client position (x, y), as Win32 packs it (16 bits each).
inline std::int64_t pack_point(int x, int y) {
  return static_cast<std::int64_t>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF));
}

}  // namespace glw
