#pragma once
// A program window as the system makes it (Win32 on Windows, SDL on Linux). The system hands
// every message, as Win32 numbers, to a portable handler that keeps the window's state, and
// does what the handler's answer asks for.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/pixel_rect.hpp"
#include "platform/gpu_error.hpp"
#include "platform/gui_surface.hpp"

namespace glw {

enum class WindowKind : std::uint32_t { FullScreen = 0, Resizable = 1, Fixed = 2, Popup = 3 };

// What the system does after a handled message.
enum WindowAction : std::uint32_t {
  WINDOW_TRACK_LEAVE = 1u << 0,
  WINDOW_CAPTURE = 1u << 1,
  WINDOW_RELEASE = 1u << 2,
  WINDOW_SET_CURSOR = 1u << 3,          // show the handler's cursor now
  WINDOW_MOVE_TO_SUGGESTED = 1u << 4,   // a DPI change: take the system's suggested rectangle
};

struct WindowAnswer {
  bool handled = false;  // false: the system's default handling follows
  std::int64_t result = 0;
  std::uint32_t actions = 0;
};

class WindowMessageHandler {
 public:
  virtual ~WindowMessageHandler() = default;
  virtual WindowAnswer on_message(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) = 0;
  // The CursorKind value to show over the client area.
  virtual std::uint8_t cursor() const = 0;
  virtual bool collects_input() const = 0;
};

// What the system adds around a client rectangle (left and top zero or negative).
struct FrameInsets {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class SystemWindow {
 public:
  virtual ~SystemWindow() = default;
  virtual NativeWindow native() = 0;
  // The window's DPI, 96 when the system reports none.
  virtual std::uint32_t dpi() = 0;
  // The work area of the window's monitor (the primary one); 1280 x 720 when unknown.
  virtual PixelRect work_area() = 0;
  // The rectangle of the monitor nearest to the window; (0, 0, 1280, 720) when unknown.
  virtual PixelRect monitor_rect() = 0;
  virtual std::expected<FrameInsets, WindowsError> frame_insets() = 0;
  // Moves and sizes the window so that its client area is `client` (no activation).
  virtual std::expected<void, WindowsError> place_client(PixelRect client) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual bool visible() = 0;
  // The outer rectangle and, where the system draws part of the frame invisibly, the visible one.
  virtual std::optional<PixelRect> outer_rect() = 0;
  virtual std::optional<PixelRect> visible_frame_bounds() = 0;
  virtual void move_by(std::int32_t dx, std::int32_t dy) = 0;
  // Moves and sizes topmost without activating; once more when the system rescaled it.
  virtual void set_rect_topmost(PixelRect outer) = 0;
  virtual void bring_to_front() = 0;
  // The client area in pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> client_size() = 0;
  // Shows the handler's cursor now where the system does not ask for it.
  virtual void apply_cursor() = 0;

  // Borderless full screen.
  virtual bool save_placement() = 0;
  virtual void enter_full_screen(PixelRect monitor) = 0;
  virtual bool restore_placement() = 0;
  // A normal resizable frame around the client rectangle.
  virtual void leave_full_screen_to(PixelRect client) = 0;
};

// Makes the window of a kind (hidden; the caller places and shows it). The handler must
// outlive the window.
std::expected<std::unique_ptr<SystemWindow>, WindowsError> create_system_window(WindowKind kind,
                                                                                 std::string_view title,
                                                                                 WindowMessageHandler& handler);

struct MonitorInfo {
  PixelRect monitor, work;
  std::uint32_t dpi = 96;
};
// The monitor nearest to a screen point.
std::optional<MonitorInfo> monitor_at_point(std::int32_t x, std::int32_t y);

// Hands every waiting message of the calling thread's windows to their handlers.
void pump_window_messages();
// Waits until a message arrives or timeout_ms pass (nothing is taken out).
void wait_window_messages(std::uint32_t timeout_ms);
// Ends the current (or the next) wait_window_messages of the process's window thread at once;
// safe from any thread. One thread per process owns the windows and waits for their messages.
void wake_window_messages();

}  // namespace glw
