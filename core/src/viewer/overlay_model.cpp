/*
 * Picks the single overlay action for a frame from the controls that fired, and formats the
 * overlay's numbers as short decimal and percentage strings. It also maps the numeric composition
 * mode to a text id.
 */
#include "viewer/overlay_model.hpp"

#include <fmt/format.h>

namespace glw {

// The order of the checks sets the priority. If mute is clicked while the slider also moves in the
// same frame, only OverlayToggleMute comes back.
std::optional<OverlayAction> choose_overlay_action(const OverlayClicks& clicks) {
  if (clicks.full_screen) return OverlayToggleFullScreen{};
  if (clicks.mute) return OverlayToggleMute{};
  if (clicks.volume) return *clicks.volume;
  if (clicks.stats) return OverlayToggleStats{};
  if (clicks.leave) return OverlayLeave{};
  return std::nullopt;
}

std::string thousandths_one_decimal(std::uint32_t value) {
  // Both parts use integer division, so digits are truncated, not rounded: 2399 gives "2.3" and
  // 999 gives "0.9".
  return fmt::format("{}.{}", value / 1000, (value % 1000) / 100);
}

// 1000 per mille gives "100.0%".
std::string per_mille_percent(std::uint32_t per_mille) { return fmt::format("{}.{}%", per_mille / 10, per_mille % 10); }

TextId composition_text(std::uint8_t mode) {
  switch (mode) {
    case 0: return TextId::DwmComposition;
    case 1: return TextId::HardwareOverlay;
    case 2: return TextId::IndependentFlip;
    // Mode 3 (failure), mode 4 and any higher value all map to Unknown.
    default: return TextId::Unknown;
  }
}

}  // namespace glw
