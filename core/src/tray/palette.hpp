#pragma once
// The colours of the program's own widgets (tray panel, settings window; the dark set also in
// the viewer's overlay and pages), by index, for the dark and the light theme.
#include <array>
#include <cstddef>

#include "ui/theme.hpp"

namespace glw {

inline constexpr std::size_t PALETTE_SIZE = 27;

// Indexes with a fixed meaning.
enum PaletteIndex : std::size_t {
  PAL_SETTINGS_BACKGROUND = 0,
  PAL_ROW_FILL = 1,
  PAL_PANEL_BACKGROUND = 2,
  PAL_TEXT = 4,
  PAL_STRONG_TEXT = 5,
  PAL_WEAK = 6,
  PAL_DISABLED = 7,
  PAL_SEPARATOR = 9,
  PAL_ENTRY_HIGHLIGHT = 10,
  PAL_ENTRY_PRESSED = 11,
  PAL_ACCENT = 16,
  PAL_ACCENT_HOVERED = 17,
  PAL_BITRATE = 18,
  PAL_ERROR = 20,
  PAL_WARNING = 21,
  PAL_GOOD = 22,
  PAL_ON_ACCENT = 23,
};

using Palette = std::array<Rgba, PALETTE_SIZE>;

const Palette& palette(bool dark);

// The fill of the plain (not accent) buttons: 393939 dark, E9E9E9 light.
inline Rgba plain_button_fill(bool dark) { return dark ? grey(0x39) : grey(0xE9); }

}  // namespace glw
