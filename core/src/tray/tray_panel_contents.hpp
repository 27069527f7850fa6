#pragma once
// What the tray panel draws: its entries, and while sharing the one-minute chart, the status
// line and the viewers line. Sizes are in points; the panel's window is exactly as tall as
// its contents plus 6 points.
#include "tray/palette.hpp"
#include "tray/tray_status.hpp"
#include "ui/frame_runner.hpp"

namespace glw {

inline constexpr float PANEL_TOP_SPACE = 6;
inline constexpr float PANEL_ENTRY_HEIGHT = 36;
inline constexpr float PANEL_SEPARATOR_HEIGHT = 9;
inline constexpr float PANEL_CHART_HEIGHT = 76;
inline constexpr float PANEL_LINE_HEIGHT = 24;

PanelAction tray_popup_contents(UiFrame& frame, const TrayStatus& status, const Palette& palette);

}  // namespace glw
