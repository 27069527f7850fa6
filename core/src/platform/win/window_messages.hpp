#pragma once
// The program's own window messages (WM_APP range).
#include <cstdint>

namespace glw::win {

// WM_APP + 3, posted to the tray window with wParam 0 and lParam 0: a later start asks the
// running tray app to show itself.
inline constexpr std::uint32_t WM_SHOW_INSTANCE = 0x8003;

}  // namespace glw::win
