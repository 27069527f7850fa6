#pragma once
// The render thread's loop over its window, presenter and GUI: pages while no stream is
// watched, the newest picture with the overlay while one is, the window's requests turned into
// commands, plane textures made on request and the volume and bitrate cap saved. The window is
// a small interface so that the loop runs over SDL, Win32 or a test stand-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/settings.hpp"
#include "platform/clock.hpp"
#include "platform/gpu_error.hpp"
#include "platform/video_presenter.hpp"
#include "ui/frame_runner.hpp"
#include "viewer/connect_form.hpp"
#include "viewer/overlay_model.hpp"
#include "viewer/records.hpp"
#include "viewer/render_policy.hpp"
#include "viewer/settings_access.hpp"

namespace glw {

// What the window collected since the last turn (each request read and cleared).
struct RenderWindowRequests {
  bool close = false;
  bool escape = false;
  bool toggle_full_screen = false;
  bool repaint = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resized;  // the new client size
};

class RenderWindow {
 public:
  virtual ~RenderWindow() = default;
  // Dispatches every waiting message and returns the requests they raised.
  virtual RenderWindowRequests take_requests() = 0;
  virtual bool windowed() const = 0;
  virtual void set_full_screen(bool on) = 0;
  virtual float pixels_per_point() const = 0;
  // The GUI input collected since the last call; nothing when the window collects none.
  virtual std::optional<std::vector<GuiEvent>> take_input() = 0;
  virtual void set_cursor(CursorKind cursor) = 0;
  virtual std::expected<void, WindowsError> set_clipboard_text(const std::string& text) = 0;
  // Waits up to `timeout_ms` for a window message or one of the events; true when `first`
  // woke it.
  virtual bool wait(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second) = 0;
};

struct RenderLoopParts {
  RenderWindow& window;
  VideoPresenter& presenter;
  WindowUi& ui;
  ViewerShared& shared;
  Clock& clock;
  SettingsAccess settings;
  std::optional<std::filesystem::path> snapshot;  // GLW_SNAPSHOT
};

using RenderResult = std::expected<void, ViewerError>;

class RenderLoop {
 public:
  explicit RenderLoop(RenderLoopParts parts);
  // One turn; a value when the loop is to end (ok, or the error that ended it).
  std::optional<RenderResult> turn();
  RenderResult run();

  const FormState& form() const { return form_; }
  // The form as the pages edit it (for tests that stand in for typing).
  FormState& form_edits() { return form_; }
  const RenderPolicy& policy() const { return policy_; }

 private:
  std::optional<RenderResult> page_turn(const ViewerStatus& status);
  std::optional<RenderResult> watching_turn(bool resized);
  void switch_full_screen(bool on);
  void handle_overlay_action(const OverlayAction& action);
  void push_page_command(const ViewerCommand& command);
  std::optional<RenderResult> present();
  std::uint64_t now() { return parts_.clock.now_us(); }

  RenderLoopParts parts_;
  RenderPolicy policy_;
  FormState form_;
  std::shared_ptr<StreamShared> stream_;
  std::shared_ptr<PlaneSlotSet> planes_;
  bool watching_resized_ = false;
  bool window_repaint_ = false;  // the window's repaint request of this turn
  // The page last drawn (status alternative and failure page), to settle a new one.
  std::size_t shown_status_index_ = std::variant_npos;
  std::optional<FailurePageKind> shown_page_kind_;
};

// The render thread's body around the loop: an error is logged "render: {}"; whatever the
// outcome, Leave is pushed so that the whole viewer ends with the window.
RenderResult render_thread_entry(const std::function<RenderResult()>& run, ViewerShared& shared);

}  // namespace glw
