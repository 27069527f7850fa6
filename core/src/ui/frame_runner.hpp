#pragma once
// One ImGui context per program window, with the program's fonts and theme, and one complete
// UI frame at a time: input in, the window's contents, meshes to the painter, and what the
// owner must act on (text to copy, when to draw again, which cursor).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/clock.hpp"
#include "platform/gui_painter.hpp"
#include "ui/cursor_kind.hpp"
#include "ui/fonts.hpp"
#include "ui/gui_input.hpp"
#include "ui/paint_builder.hpp"

namespace glw {

// While a button or key is held the UI wants frames at about 30 per second.
inline constexpr std::uint64_t HELD_REPAINT_US = 33'000;

struct FrameOutput {
  std::optional<std::string> copied_text;
  std::optional<std::uint64_t> repaint_delay_us;
  CursorKind cursor = CursorKind::Arrow;
};

// What a window's contents routine gets for one frame.
class UiFrame {
 public:
  UiFrame(const BakedFonts& fonts, bool dark, bool chinese_shown) : fonts_(fonts), dark_(dark), chinese_(chinese_shown) {}
  ImFont* font(TextStyle style) const { return fonts_.font(style); }
  bool dark() const { return dark_; }
  // False when the UI is Chinese but no Chinese font was found: show English texts.
  bool chinese_shown() const { return chinese_; }
  // Asks for another frame after `delay_us` (the earliest request wins).
  void request_repaint_after(std::uint64_t delay_us);
  std::optional<std::uint64_t> requested() const { return requested_; }

 private:
  const BakedFonts& fonts_;
  bool dark_;
  bool chinese_;
  std::optional<std::uint64_t> requested_;
};

using UiContents = std::function<void(UiFrame&)>;

class WindowUi {
 public:
  WindowUi(bool dark, Clock& clock, std::function<FontDefinitions(bool)> fonts);
  ~WindowUi();
  WindowUi(const WindowUi&) = delete;
  WindowUi& operator=(const WindowUi&) = delete;

  ImGuiContext* context() const { return context_; }
  bool dark() const { return dark_; }
  void set_dark(bool dark);
  const FontDefinitions& font_definitions() const { return definitions_; }
  PaintBuilder& builder() { return builder_; }
  std::uint64_t now_us() const { return clock_.now_us(); }
  std::uint64_t start_us() const { return start_us_; }

 private:
  friend std::expected<FrameOutput, DeviceError> run_ui_frame(WindowUi&, GuiPainter&, std::uint32_t, std::uint32_t,
                                                              float, RawInput, const UiContents&);
  friend void reload_fonts(WindowUi&);
  static void set_clipboard(void* user, const char* text);
  static const char* get_clipboard(void* user);
  void bake_if_needed(float pixels_per_point, GuiTextureChanges& changes);

  ImGuiContext* context_ = nullptr;
  bool dark_;
  ImGuiStyle dark_style_;
  ImGuiStyle light_style_;
  Clock& clock_;
  std::uint64_t start_us_;
  std::function<FontDefinitions(bool)> load_fonts_;
  FontDefinitions definitions_;
  BakedFonts baked_;
  bool fonts_stale_ = true;
  bool definitions_chinese_ = false;
  GuiTextureId font_texture_ = 0;
  GuiTextureId next_texture_ = 1;
  PaintBuilder builder_;
  std::vector<GuiEvent> carried_;
  int fast_frames_ = 0;
  double last_time_ = -1;
  std::optional<std::string> copied_;
  std::string paste_;
  std::vector<MeshList> lists_;
};

// A window's UI with the theme (light and dark styles), the fonts of the current UI language
// and no ini file. `fonts` defaults to the system's candidates.
std::unique_ptr<WindowUi> create_window_ui(bool dark, Clock& clock = system_clock(),
                                           std::function<FontDefinitions(bool)> fonts = {});
// Loads the fonts for the current UI_LANGUAGE before the next frame (a language change is
// also noticed by the next frame itself).
void reload_fonts(WindowUi& ui);
// Seconds since the UI began; 0 when the clock reads earlier.
double ui_time(const WindowUi& ui);

// One frame: fonts (re)baked when the DPI or language changed, the input applied (up to the
// second change of one button or key; the rest is kept for the next frame), the contents run,
// the meshes painted. A painter error ends the frame and nothing of its output is used.
std::expected<FrameOutput, DeviceError> run_ui_frame(WindowUi& ui, GuiPainter& painter, std::uint32_t width,
                                                     std::uint32_t height, float pixels_per_point, RawInput input,
                                                     const UiContents& contents);

CursorKind cursor_for(ImGuiMouseCursor cursor);

// When an owner draws a shown window: at once on a repaint request; else when now reaches the
// earlier of last start + 1 s and last start + the frame's repaint delay.
class DrawPace {
 public:
  bool due(std::uint64_t now_us, bool repaint_requested) const;
  void drawn(std::uint64_t start_us, std::optional<std::uint64_t> repaint_delay_us);
  // The next instant a frame is due without input (for the owner's wait).
  std::optional<std::uint64_t> deadline_us() const;

 private:
  std::optional<std::uint64_t> last_start_;
  std::optional<std::uint64_t> delay_;
};

}  // namespace glw
