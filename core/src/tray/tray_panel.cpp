/*
 * Implements the tray panel as a popup window drawn with ImGui on its own GUI surface. show places
 * the popup near the click and draws it once before it becomes visible and again after. tick runs
 * each turn while the panel is visible: it handles deactivation, close, resize and a change of
 * height, then renders only when the DrawPace says a frame is due. Hiding on deactivation records
 * a reopen guard at the pointer, which lets the next show swallow a click matching that time and
 * place. create_tray_popup builds the window, surface and UI once, and the popup owns them.
 */
#include "tray/tray_panel.hpp"

#include <optional>

#include "app/process_flags.hpp"
#include "platform/app_window.hpp"
#include "platform/gui_surface.hpp"
#include "platform/tray_desktop.hpp"
#include "texts/texts.hpp"
#include "tray/tray_panel_contents.hpp"
#include "tray/tray_placement.hpp"
#include "ui/app_window.hpp"
#include "ui/frame_runner.hpp"
#include "ui/window_input.hpp"
#include "ui/window_present.hpp"

namespace glw {
namespace {

std::uint32_t border_colour(bool dark) { return dark ? 0x393939 : 0xDADADA; }

class TrayPopup final : public TrayPanelPort {
 public:
  TrayPopup(Clock& clock, std::unique_ptr<AppWindow> window, std::unique_ptr<GuiSurface> surface, std::unique_ptr<WindowUi> ui)
      : clock_(clock), window_(std::move(window)), surface_(std::move(surface)), ui_(std::move(ui)) {
    // Counting from construction means a panel that is never shown is still torn down
    // PANEL_TEARDOWN_US after creation.
    hidden_at_ = clock_.now_us();
    // Records which language the fonts were loaded for, so show reloads them only on a change.
    chinese_fonts_ = UI_LANGUAGE.load() == UI_CHINESE;
  }

  std::expected<void, std::string> show(std::int32_t x, std::int32_t y, const TrayStatus& status) override {
    if (visible_) {
      hide(std::nullopt);  // a right-click toggles
      return {};
    }
    // Any show consumes the guard, so it affects only the first show after a deactivation hide.
    const auto guard = std::exchange(guard_, std::nullopt);
    if (guard && guard_swallows_click(*guard, clock_.now_us(), x, y)) return {};
    const bool dark = apps_use_dark_theme();
    if (dark != ui_->dark()) ui_->set_dark(dark);
    // The border is reset on each show, so a theme change since the last show is picked up.
    set_window_border_colour(window_->native(), border_colour(dark));
    const bool chinese = UI_LANGUAGE.load() == UI_CHINESE;
    if (chinese != chinese_fonts_) {
      reload_fonts(*ui_);
      chinese_fonts_ = chinese;
    }
    click_x_ = x;
    click_y_ = y;
    if (auto placed = place(status.sharing); !placed) return placed;
    // Drawing before showing keeps the window from appearing blank or stale; it is drawn again
    // once shown and in front.
    if (auto drawn = render(status); !drawn) return std::unexpected(drawn.error());
    // Clearing a stale deactivation flag stops the first tick from hiding the panel that was just
    // shown.
    window_->state().deactivated = false;
    window_->system().show();
    window_->system().bring_to_front();
    visible_ = true;
    if (auto drawn = render(status); !drawn) return std::unexpected(drawn.error());
    return {};
  }

  std::expected<PanelAction, std::string> tick(const TrayStatus& status) override {
    if (!visible_) return PanelAction::Nothing;
    WindowState& state = window_->state();
    // Losing activation hides the panel and sets a guard at the pointer; a close hides it without
    // a guard.
    if (state.take_deactivated()) {
      hide(pointer_position());
      return PanelAction::Nothing;
    }
    if (state.take_close()) {
      hide(std::nullopt);
      return PanelAction::Nothing;
    }
    bool redraw = state.take_repaint();
    // The panel's height follows the sharing state, so a change in sharing redoes placement and
    // forces a redraw.
    if (status.sharing != tall_) {
      if (auto placed = place(status.sharing); !placed) return std::unexpected(placed.error());
      redraw = true;
    }
    if (state.take_resized()) {
      if (auto r = surface_->resize(state.width, state.height); !r) return std::unexpected(r.error().text());
    }
    if (!pace_.due(clock_.now_us(), redraw)) return PanelAction::Nothing;
    auto action = render(status);
    if (!action) return action;
    switch (*action) {
      // Copy, Settings and Quit close the panel. Start and Stop keep it open and request an
      // immediate repaint.
      case PanelAction::Copy:
      case PanelAction::Settings:
      case PanelAction::Quit:
        hide(std::nullopt);
        break;
      case PanelAction::Start:
      case PanelAction::Stop:
        state.repaint_request = true;  // the changed state shows at once
        break;
      case PanelAction::Nothing:
        break;
    }
    return action;
  }

  bool visible() const override { return visible_; }
  std::uint64_t hidden_at_us() const override { return hidden_at_; }
  std::uint64_t frame_due_us(std::uint64_t now_us) const override {
    // A pending repaint request, or no pace deadline at all, makes the frame due now.
    if (window_->state().repaint_request) return now_us;
    return pace_.deadline_us().value_or(now_us);
  }

 private:
  std::expected<void, std::string> place(bool tall) {
    const auto monitor = monitor_at_point(click_x_, click_y_);
    // With no monitor found, placement gets no monitor rectangle and 96 dpi.
    const PixelRect rect = tray_panel_rect(click_x_, click_y_, tall, monitor ? std::optional(monitor->monitor) : std::nullopt,
                                           monitor ? monitor->dpi : 96);
    window_->set_window_rect(rect);
    tall_ = tall;
    WindowState& state = window_->state();
    // resized is cleared because the size is set directly below; otherwise the next tick would
    // resize the surface again.
    state.resized = false;
    // The client size now, whether or not the system has told the procedure yet.
    const auto [w, h] = window_->system().client_size();
    state.width = w;
    state.height = h;
    if (auto r = surface_->resize(w, h); !r) return std::unexpected(r.error().text());
    return {};
  }

  std::expected<PanelAction, std::string> render(const TrayStatus& status) {
    const std::uint64_t start = clock_.now_us();
    WindowState& state = window_->state();
    const Palette& pal = palette(ui_->dark());
    const Rgba clear = pal[PAL_PANEL_BACKGROUND];
    // Palette bytes are scaled to 0..1, so a channel of 255 becomes 1.0.
    if (auto begun = surface_->begin_frame({clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, 1}); !begun)
      return std::unexpected(begun.error().text());
    const float ppp = pixels_per_point_for_dpi(state.dpi);
    PanelAction action = PanelAction::Nothing;
    const UiContents contents = [&](UiFrame& frame) { action = tray_popup_contents(frame, status, pal); };
    auto out = run_ui_frame(*ui_, surface_->painter(), surface_->width(), surface_->height(), ppp,
                            take_raw_input(state, surface_->width(), surface_->height(), ui_time(*ui_)), contents);
    if (!out) return std::unexpected(out.error().text());
    if (auto shown = present_window(*surface_, "tray_panel"); !shown) return std::unexpected(shown.error().text());
    window_->set_cursor(out->cursor);
    // The pace keeps the frame start and the UI's repaint delay, which frame_due_us reads as the
    // next deadline.
    pace_.drawn(start, out->repaint_delay_us);
    return action;  // a copied text of the panel is dropped
  }

  void hide(std::optional<std::pair<std::int32_t, std::int32_t>> cursor) {
    window_->system().hide();
    visible_ = false;
    const std::uint64_t now = clock_.now_us();
    if (cursor) guard_ = ReopenGuard{now, cursor->first, cursor->second};
    else guard_.reset();
    hidden_at_ = now;
  }

  Clock& clock_;
  // Destroyed in reverse: the UI, then the surface (its GL context needs the window), then the window.
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<GuiSurface> surface_;
  std::unique_ptr<WindowUi> ui_;
  std::optional<ReopenGuard> guard_;
  std::uint64_t hidden_at_ = 0;
  DrawPace pace_;
  std::int32_t click_x_ = 0, click_y_ = 0;
  bool chinese_fonts_ = false;
  bool visible_ = false;
  bool tall_ = false;
};

}  // namespace

// Window or surface creation failure returns its text. The popup starts hidden, with the idle
// height.
std::expected<std::unique_ptr<TrayPanelPort>, std::string> create_tray_popup(Clock& clock) {
  const bool dark = apps_use_dark_theme();
  WindowPlacement placement;
  placement.kind = WindowKind::Popup;
  placement.width = PANEL_WIDTH;
  placement.height = PANEL_IDLE_HEIGHT;
  auto window = create_app_window(placement, tr(TextId::AppName), true);
  if (!window) return std::unexpected(window.error().text());
  set_window_border_colour((*window)->native(), border_colour(dark));
  auto surface = create_gui_surface((*window)->native());
  if (!surface) return std::unexpected(surface.error().text());
  auto ui = create_window_ui(dark, clock);
  return std::make_unique<TrayPopup>(clock, std::move(*window), std::move(*surface), std::move(ui));
}

}  // namespace glw
