/*
 * Runs the settings window. open_settings_window builds the native window, its drawing surface and
 * UI, and seeds a model from the current settings; its owner then drives the returned SettingsPort
 * with frame_due_us and frame. Each frame handles close and resize first, draws only when the
 * pacer allows, copies the share's state into a view, runs the contents and presents them. It then
 * acts on the result: close, a language switch or Apply. Apply merges the edits into the file as
 * re-read, then resets the baseline that later edits are measured from.
 */
#include "tray/settings_window.hpp"

#include "app/process_flags.hpp"
#include "base/log.hpp"
#include "platform/app_window.hpp"
#include "platform/clipboard.hpp"
#include "platform/gui_surface.hpp"
#include "platform/outputs.hpp"
#include "platform/tray_desktop.hpp"
#include "texts/texts.hpp"
#include "tray/settings_contents.hpp"
#include "ui/app_window.hpp"
#include "ui/frame_runner.hpp"
#include "ui/window_input.hpp"
#include "ui/window_present.hpp"

namespace glw {
namespace {

inline constexpr std::uint32_t SETTINGS_WIDTH = 560;
inline constexpr std::uint32_t SETTINGS_HEIGHT = 680;

class SettingsWindow final : public SettingsPort {
 public:
  // opened_ is copied from the parameter before model is moved into model_; this relies on opened_
  // being declared before model_.
  SettingsWindow(Clock& clock, SettingsSaver saver, SettingsReader reader, SettingsModel model, std::unique_ptr<AppWindow> window,
                 std::unique_ptr<GuiSurface> surface, std::unique_ptr<WindowUi> ui)
      : clock_(clock), saver_(std::move(saver)), reader_(std::move(reader)), opened_(model.settings),
        model_(std::move(model)), window_(std::move(window)),
        surface_(std::move(surface)), ui_(std::move(ui)) {}

  void raise() override {
    window_->system().show();
    window_->system().bring_to_front();
  }

  // Due at once when a repaint was asked for; otherwise at the pacer's deadline, or now when it
  // has none.
  std::uint64_t frame_due_us(std::uint64_t now_us) const override {
    if (window_->state().repaint_request) return now_us;
    return pace_.deadline_us().value_or(now_us);
  }

  std::expected<SettingsAction, std::string> frame(HostState& state, bool sharing) override {
    WindowState& ws = window_->state();
    // Close and resize are handled before pacing, so they take effect even on frames that are not
    // drawn.
    if (ws.take_close()) return SettingsAction{SettingsOutcome::Close, {}};
    if (ws.take_resized()) {
      if (auto r = surface_->resize(ws.width, ws.height); !r) return std::unexpected(r.error().text());
    }
    const std::uint64_t start = clock_.now_us();
    // A frame the pacer does not want returns an empty action and draws nothing.
    if (!pace_.due(start, ws.take_repaint())) return SettingsAction{};

    // The share is copied fresh for each drawn frame from the HostState getters.
    SettingsShareView share;
    share.sharing = sharing;
    share.viewers = state.copy_viewer_rows();
    share.direct_links = state.copy_direct_links();
    share.audio = state.copy_audio_status();
    share.bound_port = state.bound_port();
    const Palette& pal = palette(ui_->dark());
    const Rgba clear = pal[PAL_SETTINGS_BACKGROUND];
    // Clears to the settings background colour before the UI draws.
    if (auto begun = surface_->begin_frame({clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1}); !begun)
      return std::unexpected(begun.error().text());
    SettingsFrameResult result;
    const UiContents contents = [&](UiFrame& f) { result = settings_contents(f, model_, share); };
    auto out = run_ui_frame(*ui_, surface_->painter(), surface_->width(), surface_->height(), pixels_per_point_for_dpi(ws.dpi),
                            take_raw_input(ws, surface_->width(), surface_->height(), ui_time(*ui_)), contents);
    if (!out) return std::unexpected(out.error().text());
    if (auto shown = present_window(*surface_, "settings"); !shown) return std::unexpected(shown.error().text());
    window_->set_cursor(out->cursor);
    // Text copied by the UI itself takes precedence over a Copy button press in the same frame.
    const auto copied = out->copied_text ? out->copied_text : result.copied;
    if (copied) {
      // A clipboard failure is only logged; the frame still succeeds.
      if (auto put = set_clipboard_text(*copied); !put) GLW_WARN("copying: {}", put.error().text());
    }
    pace_.drawn(start, out->repaint_delay_us);

    // In one frame, Close beats a language change and Apply, and a language change beats Apply.
    if (result.close) return SettingsAction{SettingsOutcome::Close, {}};
    if (result.language) {
      // The language shows at once but is written only by a later Apply, since it now differs from
      // opened_.
      model_.settings.lang = *result.language;
      UI_LANGUAGE.store(ui_language_for(*result.language));
      reload_fonts(*ui_);
      ws.repaint_request = true;  // the new language shows at once
      return SettingsAction{};
    }
    if (result.apply) return apply();
    return SettingsAction{};
  }

 private:
  // Folds the exclude edit into the working copy, then saves it merged over the file as re-read.
  // On failure the baseline is kept and the error goes to the bottom bar.
  std::expected<SettingsAction, std::string> apply() {
    model_.settings = edited_settings(model_);
    // Repaints so the status text appears without waiting for input.
    window_->state().repaint_request = true;
    auto saved = save_edited_settings(opened_, model_.settings, reader_, saver_);
    if (!saved) {
      GLW_WARN("saving the settings: {}", saved.error().text);
      model_.status = ApplyStatus{saved.error().text};
      return SettingsAction{};
    }
    GLW_INFO("settings saved");
    model_.status = ApplyStatus{};
    // The window now shows the file as written; later edits count from here.
    opened_ = *saved;
    model_.settings = *saved;
    // The buffer is re-seeded from what was written, and the flag is cleared so an unchanged Apply
    // keeps the file's value.
    set_exclude_text(model_, saved->audio_exclude.value_or(""));
    model_.exclude_edited = false;
    // The owner receives the settings exactly as written.
    return SettingsAction{SettingsOutcome::Saved, *saved};
  }

  Clock& clock_;
  SettingsSaver saver_;
  SettingsReader reader_;
  Settings opened_;  // the copy the edits are measured against
  SettingsModel model_;
  // Destroyed in reverse: the UI, then the surface (its GL context needs the window), then the window.
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<GuiSurface> surface_;
  std::unique_ptr<WindowUi> ui_;
  // Decides when a frame is due, and records each drawn frame together with its repaint delay.
  DrawPace pace_;
};

}  // namespace

std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings_window(const Settings& settings, Clock& clock,
                                                                              SettingsSaver saver, SettingsReader reader) {
  // The theme is read once, when the window opens.
  const bool dark = apps_use_dark_theme();
  const std::string title = fmt::format("{} · {}", tr(TextId::AppName), tr(TextId::Settings));
  WindowPlacement placement;
  placement.kind = WindowKind::Fixed;
  placement.width = SETTINGS_WIDTH;
  placement.height = SETTINGS_HEIGHT;
  auto window = create_app_window(placement, title, true);
  if (!window) return std::unexpected(window.error().text());
  set_window_dark_frame((*window)->native(), dark);
  auto surface = create_gui_surface((*window)->native());
  if (!surface) return std::unexpected(surface.error().text());
  const auto [w, h] = (*window)->system().client_size();
  // The surface is sized to the client area before the first frame; later changes arrive through
  // take_resized.
  if (auto r = (*surface)->resize(w, h); !r) return std::unexpected(r.error().text());
  auto ui = create_window_ui(dark, clock);
  SettingsModel model;
  model.settings = settings;
  set_exclude_text(model, settings.audio_exclude.value_or(""));
  // When outputs cannot be listed the monitor list stays empty, and the closed box shows only
  // "Monitor n+1" for the saved index.
  if (auto outputs = enumerate_outputs()) model.monitors = monitor_rows(*outputs, output_can_be_shared);
  return std::make_unique<SettingsWindow>(clock, std::move(saver), std::move(reader), std::move(model), std::move(*window),
                                          std::move(*surface), std::move(ui));
}

}  // namespace glw
