#pragma once
// The settings window's data apart from drawing: the combo boxes' choices and item texts, the
// monitor rows, the direct links' labels, the exclude text as it is saved, and viewer names
// made safe to show.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/outputs.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

// The choices of a box with the current value added when missing, ascending.
std::vector<std::uint32_t> fps_choices(std::uint32_t current);
std::vector<std::uint8_t> fec_choices(std::uint8_t current);
// Automatic (none) first.
std::vector<std::optional<std::uint32_t>> bitrate_choices(std::optional<std::uint32_t> current);

std::string fps_text(std::uint32_t fps);
std::string fec_text(std::uint8_t percent);
// Automatic, or whole Mbps (kbps / 1000).
std::string bitrate_choice_text(std::optional<std::uint32_t> kbps);

// A monitor of the list, kept as numbers: its labels are put in words when drawn, so they
// follow the frame's language (a switch, or English when no Chinese font was found).
struct MonitorRow {
  std::uint32_t width = 0;  // the desktop size, 0 when not positive
  std::uint32_t height = 0;
  std::string adapter;
  bool can_capture = true;
};
std::vector<MonitorRow> monitor_rows(const std::vector<OutputInfo>& outputs,
                                     const std::function<bool(const OutputInfo&)>& can_capture);
// The closed box: the row's short label ("Monitor 1 · 1920×1080"), or "Monitor n+1" past the list.
std::string monitor_closed_label(const std::vector<MonitorRow>& rows, std::size_t index);
// An item of the open list: the short label · the adapter.
std::string monitor_item_label(const std::vector<MonitorRow>& rows, std::size_t index);

// "Tailscale" in 100.64.0.0/10 and fd7a:115c:a1e0::/48, else the public address text.
std::string direct_link_label(const IpAddr& ip);
bool is_tailscale_address(const IpAddr& ip);

// The exclude text as config.ini will hold it: control characters dropped (the file's rule),
// white space trimmed; none when nothing is left.
std::optional<std::string> exclude_setting(std::string_view text);

// A name from the network as it may be shown: invalid UTF-8 replaced by U+FFFD, control
// characters dropped.
std::string displayable_name(std::string_view name);

}  // namespace glw
