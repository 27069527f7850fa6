/*
 * Presents a window's surface, first writing a snapshot PNG named after the window when a snapshot
 * folder is set and the surface has a non-zero size.
 */
#include "ui/window_present.hpp"

#include <string>

#include "base/log.hpp"
#include "media/snapshot.hpp"

namespace glw {

std::expected<void, DeviceError> present_window(GuiSurface& surface, std::string_view window_name) {
  if (const auto& dir = snapshot_dir(); dir && surface.width() != 0 && surface.height() != 0) {
    auto pixels = surface.read_pixels();
    // A failed back-buffer read is returned, and the frame is then not presented.
    if (!pixels) return std::unexpected(pixels.error());
    const auto path = *dir / (std::string(window_name) + ".png");
    if (auto written = write_snapshot(path, surface.width(), surface.height(), *pixels); !written) {
      // A snapshot is a test aid: the window goes on.
      GLW_WARN("snapshot of {}: {}", window_name, written.error().text);
    }
  }
  // The present is reached after a snapshot write failure too, and after no snapshot.
  return surface.present();
}

}  // namespace glw
