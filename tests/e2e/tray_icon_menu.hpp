// The Linux tray app's icon on a test's own display, and its classic menu (the stand-in for the
// panel without OpenGL 3.3: start the tray with MESA_GL_VERSION_OVERRIDE=3.0), clicked with
// xdotool as a person would.
#pragma once

#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/private_xvfb.hpp"
#include "e2e/viewer_on_xvfb.hpp"
#include "support/hang_guard.hpp"

namespace glw::test {

// Where a window is, as xwininfo sees it.
struct Place {
  std::string id;
  bool viewable = false;
  std::string parent;  // "root", or the parent's id
  int x = -1, y = -1;
};

inline std::ostream& operator<<(std::ostream& out, const Place& p) {
  return out << "window " << (p.id.empty() ? "none" : p.id) << (p.viewable ? " viewable" : " not viewable") << " at ("
             << p.x << "," << p.y << ") in " << p.parent;
}

// The tray app's icon window (there is one at a time), or an empty place.
inline Place tray_icon(const PrivateXvfb& x) {
  Place p;
  std::istringstream ids(x.run("/usr/bin/xdotool", {"search", "--classname", "glintway_tray"}).out);
  if (!(ids >> p.id)) return p;
  const std::string info = x.run("/usr/bin/xwininfo", {"-id", p.id}).out;
  const std::string tree = x.run("/usr/bin/xwininfo", {"-tree", "-id", p.id}).out;
  std::smatch m;
  if (std::regex_search(info, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) p.x = std::stoi(m[1]);
  if (std::regex_search(info, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) p.y = std::stoi(m[1]);
  p.viewable = info.find("IsViewable") != std::string::npos;
  if (std::regex_search(tree, m, std::regex(R"(Parent window id: (0x[0-9a-f]+)( \(the root window\))?)")))
    p.parent = m[2].matched ? "root" : m[1].str();
  return p;
}

enum class TrayMenuItem { StartOrStop = 0, CopyInvite = 1, Settings = 2, Quit = 3 };

// Opens the classic menu of the icon at `icon` and clicks `item`; false when no menu came up.
inline bool click_tray_menu(const PrivateXvfb& x, const Place& icon, TrayMenuItem item) {
  x.run("/usr/bin/xdotool", {"mousemove", std::to_string(icon.x + 16), std::to_string(icon.y + 16), "click", "3"});
  std::string menu;
  const bool shown = poll_until(
      [&] {
        std::istringstream ids(x.run("/usr/bin/xdotool", {"search", "--onlyvisible", "--classname", "glintway_menu"}).out);
        return static_cast<bool>(ids >> menu);
      },
      HANG_GUARD);
  if (!shown) return false;
  const std::string info = x.run("/usr/bin/xwininfo", {"-id", menu}).out;
  std::smatch m;
  if (!std::regex_search(info, m,
                         std::regex(R"(Absolute upper-left X:\s+(\d+)\s+Absolute upper-left Y:\s+(\d+)[\s\S]*Width:\s+(\d+)\s+Height:\s+(\d+))")))
    return false;
  const int mx = std::stoi(m[1]), my = std::stoi(m[2]), mw = std::stoi(m[3]), mh = std::stoi(m[4]);
  const int row = (mh - 2 - 2 * 9) / 4;  // four labels, two separators (after the second and third)
  const int index = static_cast<int>(item);
  const int top = 1 + index * row + (index >= 2 ? 9 : 0) + (index >= 3 ? 9 : 0);
  x.run("/usr/bin/xdotool", {"mousemove", std::to_string(mx + mw / 2), std::to_string(my + top + row / 2), "click", "1"});
  return true;
}

}  // namespace glw::test
