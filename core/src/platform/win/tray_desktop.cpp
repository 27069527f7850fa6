// The apps' theme from the registry, DWM's frame attributes, GetCursorPos, and NVIDIA monitors.
#include <windows.h>
#include <dwmapi.h>

#include "platform/tray_desktop.hpp"

namespace glw {
namespace {

// Windows 11 values that mingw-w64 10 does not declare.
constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE_VALUE = 20;
constexpr DWORD DWMWA_BORDER_COLOR_VALUE = 34;

}  // namespace

// Dark only when AppsUseLightTheme reads 0. A missing value or a failed read counts as light.
bool apps_use_dark_theme() {
  DWORD value = 1;
  DWORD size = sizeof value;
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  return status == ERROR_SUCCESS && value == 0;
}

void set_window_border_colour(NativeWindow window, std::uint32_t rgb) {
  // The argument is 0xRRGGBB, but COLORREF stores blue, green, red from the high byte down. For
  // example, 0x336699 is split and rebuilt as RGB(0x33, 0x66, 0x99).
  const COLORREF colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  // The result is ignored, so where the attribute is unknown the border keeps its default.
  DwmSetWindowAttribute(static_cast<HWND>(window.handle), DWMWA_BORDER_COLOR_VALUE, &colour, sizeof colour);
}

void set_window_dark_frame(NativeWindow window, bool dark) {
  const BOOL value = dark ? TRUE : FALSE;
  DwmSetWindowAttribute(static_cast<HWND>(window.handle), DWMWA_USE_IMMERSIVE_DARK_MODE_VALUE, &value, sizeof value);
}

std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() {
  POINT p{};
  if (!GetCursorPos(&p)) return std::nullopt;
  return std::pair<std::int32_t, std::int32_t>{p.x, p.y};
}

// Only outputs whose vendor_id equals this single value count as shareable.
bool output_can_be_shared(const OutputInfo& output) { return output.vendor_id == 0x10DE; }

}  // namespace glw
