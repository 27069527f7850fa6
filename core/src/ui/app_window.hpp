#pragma once
// A program window: the system window, its state and the procedure that fills the state.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "platform/app_window.hpp"
#include "ui/window_placement.hpp"
#include "ui/window_state.hpp"

namespace glw {

// The procedure of every program window, over Win32 message numbers: GUI input for windows
// that collect it, then sizes, activation, cursor, F11, Esc, close and DPI changes.
WindowAnswer app_window_message(WindowState& state, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam);

class AppWindow {
 public:
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow();

  WindowState& state() { return state_; }
  SystemWindow& system() { return *window_; }
  NativeWindow native() { return window_->native(); }

  // Borderless full screen on or off; nothing when already so.
  void set_full_screen(bool on);
  void set_window_rect(PixelRect outer) { window_->set_rect_topmost(outer); }
  void set_cursor(CursorKind cursor);

 private:
  friend std::expected<std::unique_ptr<AppWindow>, WindowsError> create_app_window(const WindowPlacement&,
                                                                                    std::string_view, bool);
  explicit AppWindow(bool input);

  class Handler final : public WindowMessageHandler {
   public:
    explicit Handler(WindowState& state) : state_(state) {}
    WindowAnswer on_message(std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) override {
      return app_window_message(state_, message, wparam, lparam);
    }
    std::uint8_t cursor() const override { return static_cast<std::uint8_t>(state_.cursor); }
    bool collects_input() const override { return state_.collects_input(); }

   private:
    WindowState& state_;
  };

  WindowState state_;
  Handler handler_{state_};
  std::unique_ptr<SystemWindow> window_;  // destroyed first: its procedure never sees a freed state
};

// Makes, places and (except popups) shows a window; input decides whether GUI input is
// collected (with the clipboard as the paste source).
std::expected<std::unique_ptr<AppWindow>, WindowsError> create_app_window(const WindowPlacement& placement,
                                                                           std::string_view title, bool input);

}  // namespace glw
