/*
 * Adapts an AppWindow's WindowState to the render loop's RenderWindow interface. Each call reads
 * or clears flags in that shared state, and waits end either on window messages or on one of the
 * viewer's events.
 */
#include "viewer/app_render_window.hpp"

#include "platform/clipboard.hpp"

namespace glw {

AppRenderWindow::AppRenderWindow(std::unique_ptr<AppWindow> window) : window_(std::move(window)) {
  // With this set, Esc is reported through the escape request for the owner to handle.
  window_->state().owner_takes_esc = true;
}

RenderWindowRequests AppRenderWindow::take_requests() {
  // Pumping first lets the flags below include messages that arrived since the last call.
  pump_window_messages();
  WindowState& state = window_->state();
  RenderWindowRequests requests;
  requests.close = state.take_close();
  requests.escape = state.take_escape();
  requests.toggle_full_screen = state.take_toggle_full_screen();
  requests.repaint = state.take_repaint();
  // A minimised window (zero client size) keeps drawing at the old size.
  if (state.take_resized() && state.width != 0 && state.height != 0) requests.resized = {{state.width, state.height}};
  return requests;
}

bool AppRenderWindow::windowed() const {
  return window_->state().full_screen == FullScreenState::Windowed;
}

float AppRenderWindow::pixels_per_point() const { return pixels_per_point_for_dpi(window_->state().dpi); }

// Windows without input collection give nothing. Otherwise the events queued so far are moved out,
// leaving an empty queue for the next frame.
std::optional<std::vector<GuiEvent>> AppRenderWindow::take_input() {
  WindowState& state = window_->state();
  if (!state.events) return std::nullopt;
  return std::exchange(*state.events, {});
}

std::expected<void, WindowsError> AppRenderWindow::set_clipboard_text(const std::string& text) {
  return glw::set_clipboard_text(text);
}

bool AppRenderWindow::wait(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second) {
  return wait_window_or_events(timeout_ms, first, second);
}

// Returns true only when first was taken. A taken second, a timeout and a wake with neither set
// all return false.
bool wait_window_or_events(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second) {
  // A set after these checks posts a wake, which ends the wait below at once.
  first.set_wake_hook(wake_window_messages);
  // The hooks are installed before the checks, so a set that lands between a check and the wait
  // still ends the wait.
  if (second != nullptr) second->set_wake_hook(wake_window_messages);
  if (first.try_take()) return true;
  if (second != nullptr && second->try_take()) return false;
  wait_window_messages(timeout_ms);
  if (first.try_take()) return true;
  // After the wait, second is taken if it was set, so that its set does not stay pending for a
  // later wait.
  if (second != nullptr) second->try_take();
  return false;
}

}  // namespace glw
