#pragma once
// The render thread's window on a program window (SDL on Linux, Win32 on Windows): requests
// and GUI input from the window's state, and waits that end on a window message or on one of
// the viewer's events. The events wake the window thread's wait with a posted wake message,
// so the thread that owns the window is the only one that ever reads its messages.
#include <memory>

#include "ui/app_window.hpp"
#include "viewer/render_loop.hpp"

namespace glw {

class AppRenderWindow final : public RenderWindow {
 public:
  // The window's owner handles Esc itself (full screen first, then closing).
  explicit AppRenderWindow(std::unique_ptr<AppWindow> window);

  RenderWindowRequests take_requests() override;
  bool windowed() const override;
  void set_full_screen(bool on) override { window_->set_full_screen(on); }
  float pixels_per_point() const override;
  std::optional<std::vector<GuiEvent>> take_input() override;
  void set_cursor(CursorKind cursor) override { window_->set_cursor(cursor); }
  std::expected<void, WindowsError> set_clipboard_text(const std::string& text) override;
  bool wait(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second) override;

  AppWindow& window() { return *window_; }

 private:
  std::unique_ptr<AppWindow> window_;
};

// Takes the first event (true), else the second; their wake hooks end a window wait.
bool wait_window_or_events(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second);

}  // namespace glw
