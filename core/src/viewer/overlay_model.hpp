#pragma once
// What the render thread hands the overlay each frame, what the overlay hands back, and the
// overlay's number formats.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "texts/texts.hpp"

namespace glw {

struct OverlayStats {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t received_kbps = 0;
  std::uint32_t host_kbps = 0;
  std::uint32_t loss_per_mille = 0;
  std::uint32_t round_trip_us = 0;
  std::uint32_t received_fps = 0;
  std::uint32_t reassembly_us = 0;
  std::uint8_t fec_percent = 0;
  std::uint32_t shown_fps = 0;
  std::uint32_t decode_p50_us = 0;
  std::uint32_t decode_p99_us = 0;
  std::uint8_t composition_mode = 4;  // 0 composed, 1 overlay, 2 independent flip, 3 failure, 4 unknown
};

struct OverlayModel {
  std::optional<OverlayStats> stats;  // only while the statistics panel is shown
  std::uint8_t volume = 100;
  std::optional<TextId> notice;
  bool bar_visible = false;
  bool muted = false;
  bool full_screen = false;
};

struct OverlayToggleMute {
  friend bool operator==(const OverlayToggleMute&, const OverlayToggleMute&) = default;
};
struct OverlaySetVolume {
  std::uint8_t volume = 0;
  bool commit = false;
  friend bool operator==(const OverlaySetVolume&, const OverlaySetVolume&) = default;
};
struct OverlayToggleStats {
  friend bool operator==(const OverlayToggleStats&, const OverlayToggleStats&) = default;
};
struct OverlayToggleFullScreen {
  friend bool operator==(const OverlayToggleFullScreen&, const OverlayToggleFullScreen&) = default;
};
struct OverlayLeave {
  friend bool operator==(const OverlayLeave&, const OverlayLeave&) = default;
};
using OverlayAction =
    std::variant<OverlayToggleMute, OverlaySetVolume, OverlayToggleStats, OverlayToggleFullScreen, OverlayLeave>;

struct OverlayOutput {
  bool pointer_over_bar = false;
  std::optional<OverlayAction> action;
  std::uint8_t volume = 0;
};

// Which controls fired in one frame.
struct OverlayClicks {
  bool leave = false;
  bool stats = false;
  std::optional<OverlaySetVolume> volume;
  bool mute = false;
  bool full_screen = false;
};

// One action per frame: full screen, then mute over the slider, then statistics, then Leave.
std::optional<OverlayAction> choose_overlay_action(const OverlayClicks& clicks);

// "{}.{}" of thousandths with one truncated decimal: 2345 -> "2.3" (kbps as Mbps, µs as ms).
std::string thousandths_one_decimal(std::uint32_t value);
// A per-mille count as a percentage with one decimal: 15 -> "1.5%".
std::string per_mille_percent(std::uint32_t per_mille);
// The text naming how the last frame reached the screen.
TextId composition_text(std::uint8_t mode);

}  // namespace glw
