/*
 * Creates program windows and answers their messages. create_app_window builds an AppWindow whose
 * Handler forwards each message of the system window to app_window_message. That function writes
 * requests and flags into the shared WindowState for the owner to act on and returns what the
 * system window must do next. For windows that collect input, input translation runs before the
 * message itself is handled. Full screen goes through a small adapter that lets the shared
 * set_full_screen logic drive the system window.
 */
#include "ui/app_window.hpp"

#include "platform/clipboard.hpp"
#include "platform/win32_numbers.hpp"
#include "ui/window_input.hpp"

namespace glw {

WindowAnswer app_window_message(WindowState& state, std::uint32_t message, std::uint64_t wparam, std::int64_t lparam) {
  WindowAnswer answer;
  // Input translation sees every message first, including those handled below; it only adds
  // actions and leaves handled and result to the switch.
  if (state.collects_input()) {
    const InputFlags flags = translate_window_message(state, message, wparam, lparam);
    if (flags & INPUT_REPAINT) state.repaint_request = true;
    if (flags & INPUT_TRACK_LEAVE) answer.actions |= WINDOW_TRACK_LEAVE;
    if (flags & INPUT_CAPTURE) answer.actions |= WINDOW_CAPTURE;
    if (flags & INPUT_RELEASE) answer.actions |= WINDOW_RELEASE;
  }
  const auto lp = static_cast<std::uint64_t>(lparam);
  switch (message) {
    case winmsg::Size:
      state.resized = true;
      // The new client width and height are the low and high 16 bits of lparam.
      state.width = static_cast<std::uint32_t>(lp & 0xFFFF);
      state.height = static_cast<std::uint32_t>((lp >> 16) & 0xFFFF);
      state.repaint_request = true;
      break;
    case winmsg::Activate:
      // Only deactivation is recorded; activation leaves the flag as it is.
      if ((wparam & 0xFFFF) == winmsg::WaInactive) state.deactivated = true;
      break;
    case winmsg::SetCursor:
      // Inside the client area, a window that collects input sets its own cursor and answers 1 so
      // the system does not reset it; elsewhere the default handling applies.
      if ((lp & 0xFFFF) == winmsg::HtClient && state.collects_input()) {
        answer.handled = true;
        answer.result = 1;
        answer.actions |= WINDOW_SET_CURSOR;
      }
      break;
    case winmsg::EraseBkgnd:
      // The swap chain covers the client area; erasing would only flicker.
      answer.handled = true;
      answer.result = 1;
      break;
    case winmsg::KeyDown:
      // F11 asks the owner to toggle full screen. Esc sets escape_request when the owner takes it
      // and close_request otherwise.
      if (wparam == vkey::F11) {
        state.toggle_full_screen_request = true;
        answer.handled = true;
      } else if (wparam == vkey::Escape) {
        (state.owner_takes_esc ? state.escape_request : state.close_request) = true;
        answer.handled = true;
      }
      break;
    case winmsg::Close:
      // The owner decides whether the window goes.
      state.close_request = true;
      answer.handled = true;
      break;
    case winmsg::DpiChanged: {
      // The new DPI is the low 16 bits of wparam. Pixels per point change only for input windows,
      // and only when the mapping yields a positive value.
      state.dpi = static_cast<std::uint32_t>(wparam & 0xFFFF);
      const float ppp = pixels_per_point_for_dpi(state.dpi);
      if (state.collects_input() && ppp > 0) state.pixels_per_point = ppp;
      state.repaint_request = true;
      answer.handled = true;
      // The system window is told to move to the rectangle the system suggests for the new DPI.
      answer.actions |= WINDOW_MOVE_TO_SUGGESTED;
      break;
    }
    default:
      break;
  }
  return answer;
}

AppWindow::AppWindow(bool input) {
  // Only input windows get an event queue, reserved for 64 events, and the clipboard as the paste
  // source.
  if (input) {
    state_.events.emplace();
    state_.events->reserve(64);
    state_.paste = [] { return clipboard_text(); };
  }
}

AppWindow::~AppWindow() = default;

namespace {

class FullScreenAdapter final : public FullScreenSystem {
 public:
  explicit FullScreenAdapter(SystemWindow& window) : window_(window) {}
  bool save_placement() override { return window_.save_placement(); }
  void enter(PixelRect monitor) override { window_.enter_full_screen(monitor); }
  bool restore_placement() override { return window_.restore_placement(); }
  void leave_centred(PixelRect monitor) override {
    // The rectangle is computed by client_rect_for_placement for a Resizable placement on that
    // monitor, with zero frame insets.
    WindowPlacement half{WindowKind::Resizable, monitor};
    window_.leave_full_screen_to(client_rect_for_placement(half, window_.dpi(), monitor, FrameInsets{}));
  }
  PixelRect monitor() override { return window_.monitor_rect(); }

 private:
  SystemWindow& window_;
};

}  // namespace

void AppWindow::set_full_screen(bool on) {
  // The adapter lives only for this call and borrows the system window.
  FullScreenAdapter adapter(*window_);
  glw::set_full_screen(state_, adapter, on);
}

void AppWindow::set_cursor(CursorKind cursor) {
  // Nothing happens when the cursor is unchanged. Otherwise the state is updated before
  // apply_cursor, which reads it back through Handler::cursor.
  if (state_.cursor == cursor) return;
  state_.cursor = cursor;
  window_->apply_cursor();
}

std::expected<std::unique_ptr<AppWindow>, WindowsError> create_app_window(const WindowPlacement& placement,
                                                                           std::string_view title, bool input) {
  // Built with new because the constructor is private to this friend function.
  std::unique_ptr<AppWindow> app(new AppWindow(input));
  // A window that starts full screen has no windowed placement saved yet.
  app->state_.full_screen =
      placement.kind == WindowKind::FullScreen ? FullScreenState::FullNothingSaved : FullScreenState::Windowed;
  // The handler refers to this AppWindow's own state, so the object must not move; it stays put
  // because it lives on the heap under app.
  auto made = create_system_window(placement.kind, title, app->handler_);
  // On any failure, app frees the partly built AppWindow.
  if (!made) return std::unexpected(made.error());
  app->window_ = std::move(*made);
  SystemWindow& window = *app->window_;

  // The DPI is read from the created window before placement, so the client rectangle is sized for
  // that DPI.
  app->state_.dpi = window.dpi();
  const float ppp = pixels_per_point_for_dpi(app->state_.dpi);
  if (input && ppp > 0) app->state_.pixels_per_point = ppp;

  const auto frame = window.frame_insets();
  if (!frame) return std::unexpected(frame.error());
  const PixelRect client = client_rect_for_placement(placement, app->state_.dpi, window.work_area(), *frame);
  if (auto placed = window.place_client(client); !placed) return std::unexpected(placed.error());

  switch (placement.kind) {
    case WindowKind::FullScreen:
    case WindowKind::Resizable:
      window.show();
      break;
    case WindowKind::Fixed:
      window.show();
      // Where the system draws part of the frame invisibly, the visible frame keeps the margin.
      if (const auto outer = window.outer_rect()) {
        if (const auto offset = visible_frame_offset(*outer, window.visible_frame_bounds()))
          window.move_by(offset->dx, offset->dy);
      }
      break;
    case WindowKind::Popup:
      break;  // its owner shows it
  }
  return app;
}

}  // namespace glw
