#pragma once
// What the tray panel shows of a share: the status the loop builds from the HostState, the
// status line's three parts, the chart's line pieces and the icon's tooltip.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_state.hpp"
#include "tray/palette.hpp"

namespace glw {

struct TrayStatus {
  std::vector<StatsSample> history;  // oldest first
  std::uint64_t watching = 0;
  bool sharing = false;
  bool stopping = false;
  bool link_ready = false;
};

// The panel's actions; the loop runs command action + 1.
enum class PanelAction : std::uint8_t { Start = 0, Stop = 1, Copy = 2, Settings = 3, Quit = 4, Nothing = 5 };

struct PanelClicks {
  bool first = false, copy = false, settings = false, quit = false;
};
// The one action of a frame, by priority: Quit, Settings, Copy, the first entry.
PanelAction panel_action(const PanelClicks& clicks, const TrayStatus& status);

struct ColouredText {
  std::string text;
  std::size_t colour = PAL_WEAK;  // palette index
  bool operator==(const ColouredText&) const = default;
};

// Bitrate, round trip and loss of the newest sample, each in its own colour.
struct StatusLine {
  ColouredText bitrate, round_trip, loss;
};
StatusLine status_line(const std::vector<StatsSample>& history);
std::string bitrate_mbps_text(std::uint32_t kbps);

struct ChartPoint {
  float x = 0, y = 0;
  bool operator==(const ChartPoint&) const = default;
};
// The round-trip runs (each an open polyline; a sample without a round trip breaks the line)
// and the continuous bitrate line, in the plot rectangle (y grows downwards).
struct ChartLines {
  std::vector<std::vector<ChartPoint>> round_trip;
  std::vector<ChartPoint> bitrate;
};
ChartLines chart_lines(const std::vector<StatsSample>& history, float left, float top, float right, float bottom);

// "glintway · not sharing" / "glintway · sharing, N watching" in the current language.
std::string tray_tooltip(bool sharing, std::uint64_t watching);

}  // namespace glw
