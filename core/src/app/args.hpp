#pragma once
// The command line: which mode runs, and the settings it overrides for this run only.
// parse_args gives Args or the one usage-error message that main prints above usage_text().
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/log_level.hpp"
#include "app/settings.hpp"
#include "proto/invite.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

struct HostOptions {
  std::optional<std::string> trace;  // the host's trace CSV
  std::optional<std::string> audio_exclude;  // a program's file name whose sound is left out
  std::optional<std::uint32_t> fps;  // always set by the parser and the tray
  std::optional<std::uint32_t> bitrate_kbps;  // none: by resolution and rate
  std::size_t monitor = 0;  // 0-based
  std::uint16_t port = 47777;
  bool audio = true;
  std::optional<IpAddr> bind;  // none: every address
  std::uint8_t fec_percent = 10;  // 0..50

  friend bool operator==(const HostOptions&, const HostOptions&) = default;
};

struct ViewerOptions {
  std::optional<std::size_t> monitor;  // none: the primary monitor
  std::optional<std::string> trace;  // the viewer's trace CSV
  std::optional<Invite> target;  // none: the connect page
  std::uint32_t max_bitrate_kbps = 0;  // 0: no cap
  std::uint32_t drop_ppm = 0;  // test aid: video datagrams dropped on arrival
  bool windowed = true;
  bool mute = false;
  std::uint8_t volume = 100;  // always Settings.volume

  friend bool operator==(const ViewerOptions&, const ViewerOptions&) = default;
};

struct TrayMode {
  friend bool operator==(const TrayMode&, const TrayMode&) = default;
};

using Mode = std::variant<ViewerOptions, TrayMode, HostOptions>;

struct Args {
  std::optional<std::uint64_t> duration;  // whole seconds
  Mode mode = TrayMode{};
  LogLevel log_level = LogLevel::Info;
  bool console = false;

  friend bool operator==(const Args&, const Args&) = default;
};

using ArgsResult = std::expected<Args, std::string>;

// Where a share token's characters stand in the arguments: the argument's index and the
// characters within it.
struct ArgSpan {
  std::size_t index = 0;
  std::size_t offset = 0;
  std::size_t length = 0;

  friend bool operator==(const ArgSpan&, const ArgSpan&) = default;
};

// The process arguments after the program path, or "argument is not UTF-8: {}".
std::expected<std::vector<std::string>, std::string> collect_args(int argc, char** argv);
ArgsResult parse_args(const std::vector<std::string>& arguments, const Settings& settings);
// The share tokens the arguments hold, read as parse_args reads them (a link's, or the one after
// --viewer and an address), up to the first usage error. An option's value is never one.
std::vector<ArgSpan> token_spans(const std::vector<std::string>& arguments);
// "{}: not a number: {}" for anything but a whole u32.
std::expected<std::uint32_t, std::string> parse_u32_arg(std::string_view option, std::string_view value);

// The 36 lines of the usage text joined by line feeds, without a final one.
const std::string& usage_text();
// What main prints for a usage error: message, blank line, usage text, line feed.
std::string usage_error_text(std::string_view message);

// The encoder's top bitrate; a higher --bitrate is lowered to it.
inline constexpr std::uint32_t MAX_HOST_BITRATE_KBPS = 500000;
// Lowers a share's --bitrate above the encoder's range to its top; returns the warning to
// log when it did.
std::optional<std::string> clamp_host_bitrate(Args& args);

// The host options a run gets from the settings alone (the tray's "Start sharing" too).
HostOptions host_options_from(const Settings& settings);
ViewerOptions viewer_options_from(const Settings& settings);

}  // namespace glw
