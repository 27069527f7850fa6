#include "app/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.hpp"
#include "base/whole_number.hpp"
#include "platform/process_args.hpp"
#include "proto/token_text.hpp"

namespace glw {
namespace {

constexpr std::string_view VIEWER_OPTIONS_MESSAGE = "--fullscreen, --windowed, --max-bitrate, --drop, and --mute are viewer options";
constexpr std::uint8_t MAX_FEC_PERCENT = 50;

std::string not_a_number(std::string_view option, std::string_view value) {
  return fmt::format("{}: not a number: {}", option, value);
}

template <std::unsigned_integral T>
std::expected<T, std::string> parse_whole_arg(std::string_view option, std::string_view value) {
  if (auto v = parse_whole<T>(value)) return *v;
  return std::unexpected(not_a_number(option, value));
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool looks_like_link(std::string_view arg) {
  return starts_with_ignore_case(arg, "glw://") || starts_with_ignore_case(arg, "https://") ||
         starts_with_ignore_case(arg, "http://");
}

// The decimal text-to-double conversion: sign, digits, exponent, "inf", "infinity", "nan".
std::optional<double> parse_decimal(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+')) body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(body).c_str(), nullptr);  // ±inf or ±0
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::expected<std::uint32_t, std::string> parse_drop(std::string_view value) {
  const auto percent = parse_decimal(value);
  if (!percent) return std::unexpected(not_a_number("--drop", value));
  if (*percent < 0 || *percent > 50) return std::unexpected(std::string("--drop: 0 to 50"));
  if (std::isnan(*percent)) return 0u;  // passes the range check, drops nothing
  const double ppm = std::round(*percent * 10000.0);
  return static_cast<std::uint32_t>(std::clamp(ppm, 0.0, 4294967295.0));
}

// The scan's state: what the options set, before the mode is decided.
struct Scan {
  Args args;
  HostOptions host;
  ViewerOptions viewer;
  std::optional<std::string> trace;
  std::optional<std::size_t> monitor;
  std::optional<std::optional<Invite>> target;  // outer: given at all; inner: none = connect page
  std::vector<ArgSpan> tokens;  // where the targets' tokens stand
  bool host_flag = false;
  bool viewer_only = false;
  bool not_tray = false;
};

// One option's outcome: true when the argument was taken, false when it is not this kind
// of option, or the usage error it caused.
using Taken = std::expected<bool, std::string>;

#define GLW_TRY(var, expr) \
  auto var = (expr);       \
  if (!var) return std::unexpected(std::move(var.error()))

// Walks the arguments once; each kind of option has its own step.
class ArgScanner {
 public:
  ArgScanner(const std::vector<std::string>& arguments, Scan& scan) : arguments_(arguments), s_(scan) {}

  std::expected<void, std::string> run() {
    bool options_ended = false;  // after "--" every argument is a link, never an option
    for (i_ = 0; i_ < arguments_.size(); ++i_) {
      const std::string& arg = arguments_[i_];
      if (!options_ended) {
        if (arg == "--") {
          options_ended = true;
          continue;
        }
        GLW_TRY(taken, option(arg));
        if (*taken) continue;
      }
      GLW_TRY(linked, link(arg));
      if (!*linked) return std::unexpected(fmt::format("unknown argument: {}", arg));
    }
    return {};
  }

 private:
  Taken option(const std::string& arg) {
    GLW_TRY(host, host_option(arg));
    if (*host) {
      s_.host_flag = s_.not_tray = true;
      return true;
    }
    GLW_TRY(viewer, viewer_option(arg));
    if (*viewer) {
      s_.viewer_only = s_.not_tray = true;
      return true;
    }
    GLW_TRY(run, run_option(arg));
    if (*run) return true;
    return viewer_target(arg);
  }

  // The value of an option: the next argument, whatever it looks like.
  std::expected<std::string_view, std::string> value(const std::string& arg) {
    if (i_ + 1 >= arguments_.size()) return std::unexpected(fmt::format("{} needs a value", arg));
    return std::string_view(arguments_[++i_]);
  }

  // Options only sharing takes.
  Taken host_option(const std::string& arg) {
    if (arg == "--fps" || arg == "--bitrate") {
      GLW_TRY(v, value(arg));
      GLW_TRY(number, parse_u32_arg(arg, *v));
      (arg == "--fps" ? s_.host.fps : s_.host.bitrate_kbps) = *number;
    } else if (arg == "--port") {
      GLW_TRY(v, value(arg));
      GLW_TRY(port, parse_whole_arg<std::uint16_t>(arg, *v));
      s_.host.port = *port;
    } else if (arg == "--bind") {
      GLW_TRY(v, value(arg));
      auto ip = parse_ip_addr(*v);
      if (!ip) return std::unexpected(fmt::format("--bind: {}", addr_error_text(ip.error())));
      s_.host.bind = *ip;
    } else if (arg == "--fec") {
      GLW_TRY(v, value(arg));
      GLW_TRY(percent, parse_whole_arg<std::uint8_t>(arg, *v));
      if (*percent > MAX_FEC_PERCENT) return std::unexpected(fmt::format("--fec: 0 to {}", MAX_FEC_PERCENT));
      s_.host.fec_percent = *percent;
    } else if (arg == "--no-audio") {
      s_.host.audio = false;
    } else if (arg == "--audio-exclude") {
      GLW_TRY(v, value(arg));
      s_.host.audio_exclude = std::string(*v);
    } else {
      return false;
    }
    return true;
  }

  // Options only the viewer takes.
  Taken viewer_option(const std::string& arg) {
    if (arg == "--fullscreen" || arg == "--windowed") {
      s_.viewer.windowed = arg == "--windowed";
    } else if (arg == "--max-bitrate") {
      GLW_TRY(v, value(arg));
      GLW_TRY(cap, parse_u32_arg(arg, *v));
      s_.viewer.max_bitrate_kbps = *cap;
    } else if (arg == "--drop") {
      GLW_TRY(v, value(arg));
      GLW_TRY(ppm, parse_drop(*v));
      s_.viewer.drop_ppm = *ppm;
    } else if (arg == "--mute") {
      s_.viewer.mute = true;
    } else {
      return false;
    }
    return true;
  }

  // Options of any run: the monitor, logging, tracing, the run's length, the console.
  Taken run_option(const std::string& arg) {
    if (arg == "--monitor") {
      GLW_TRY(v, value(arg));
      GLW_TRY(monitor, parse_whole_arg<std::size_t>(arg, *v));
      s_.monitor = *monitor;
      s_.not_tray = true;
    } else if (arg == "--log-level") {
      GLW_TRY(v, value(arg));
      auto level = parse_log_level(*v);
      if (!level) return std::unexpected(std::string("--log-level: trace, debug, info, warn, or error"));
      s_.args.log_level = *level;
    } else if (arg == "--trace") {
      GLW_TRY(v, value(arg));
      s_.trace = std::string(*v);
      s_.not_tray = true;
    } else if (arg == "--duration") {
      GLW_TRY(v, value(arg));
      GLW_TRY(seconds, parse_whole_arg<std::uint64_t>(arg, *v));
      s_.args.duration = *seconds;
      s_.not_tray = true;
    } else if (arg == "--console") {
      s_.args.console = true;
    } else {
      return false;
    }
    return true;
  }

  // "--viewer" alone (the connect page) or with an address and a token.
  Taken viewer_target(const std::string& arg) {
    if (arg != "--viewer") return false;
    s_.not_tray = true;
    const std::size_t n = arguments_.size();
    // Alone, before another option or before a link: the connect page (a link after
    // it is read as usual, and the last target wins).
    if (i_ + 1 >= n || arguments_[i_ + 1].starts_with("--") || looks_like_link(arguments_[i_ + 1])) {
      s_.target = std::optional<Invite>();
      return true;
    }
    const std::string& address_text = arguments_[++i_];
    if (i_ + 1 >= n) return std::unexpected(std::string("--viewer needs the token after the address"));
    const std::string& token_text = arguments_[++i_];
    auto address = parse_socket_addr(address_text);
    if (!address) return std::unexpected(fmt::format("--viewer {}: {}", address_text, addr_error_text(address.error())));
    auto token = parse_token_hex(token_text);
    if (!token) return std::unexpected(std::string("--viewer: the token is 32 hex digits"));
    s_.target = std::optional<Invite>(Invite::direct_to(*address, *token));
    s_.tokens.push_back({i_, 0, token_text.size()});
    return true;
  }

  // A glw:// or web link to join.
  Taken link(const std::string& arg) {
    if (!looks_like_link(arg)) return false;
    auto invite = parse_invite(arg);
    if (!invite) return std::unexpected(fmt::format("not a valid link: {}", arg));
    s_.target = std::optional<Invite>(*invite);
    s_.not_tray = true;
    // Every link form ends in the token's digits, then at most the slashes parsing cut.
    const std::size_t end = arg.find_last_not_of('/') + 1;
    if (end >= TOKEN_HEX_LEN) s_.tokens.push_back({i_, end - TOKEN_HEX_LEN, TOKEN_HEX_LEN});
    return true;
  }

  const std::vector<std::string>& arguments_;
  Scan& s_;
  std::size_t i_ = 0;
};

#undef GLW_TRY

// The mode follows from what was given: a link or --viewer means the viewer, an option that
// shapes a run means sharing, and only logging or console options leave the tray.
ArgsResult decide_mode(Scan& s) {
  if (!s.target) {
    if (s.viewer_only) return std::unexpected(std::string(VIEWER_OPTIONS_MESSAGE));
    if (s.not_tray) {
      s.host.trace = s.trace;
      if (s.monitor) s.host.monitor = *s.monitor;
      s.args.mode = s.host;
    } else {
      s.args.mode = TrayMode{};
    }
    return s.args;
  }
  if (s.host_flag) return std::unexpected(std::string("host options and a viewer link do not mix"));
  s.viewer.trace = s.trace;
  s.viewer.monitor = s.monitor;
  s.viewer.target = *s.target;
  s.args.mode = s.viewer;
  return s.args;
}

}  // namespace

std::vector<ArgSpan> token_spans(const std::vector<std::string>& arguments) {
  Scan s;
  (void)ArgScanner(arguments, s).run();  // a usage error ends the run at once; what came before counts
  return std::move(s.tokens);
}

std::expected<std::uint32_t, std::string> parse_u32_arg(std::string_view option, std::string_view value) {
  return parse_whole_arg<std::uint32_t>(option, value);
}

std::optional<std::string> clamp_host_bitrate(Args& args) {
  auto* host = std::get_if<HostOptions>(&args.mode);
  if (host == nullptr || !host->bitrate_kbps || *host->bitrate_kbps <= MAX_HOST_BITRATE_KBPS) return std::nullopt;
  std::string warning = fmt::format("--bitrate {} kbps is above the encoder's {}; using {}", *host->bitrate_kbps,
                                    MAX_HOST_BITRATE_KBPS, MAX_HOST_BITRATE_KBPS);
  host->bitrate_kbps = MAX_HOST_BITRATE_KBPS;
  return warning;
}

HostOptions host_options_from(const Settings& settings) {
  HostOptions h;
  h.audio_exclude = settings.audio_exclude;
  h.fps = settings.fps_cap;
  h.bitrate_kbps = settings.bitrate_kbps;
  h.monitor = settings.monitor;
  h.port = settings.port;
  h.audio = settings.audio;
  h.fec_percent = settings.fec_percent;
  return h;
}

ViewerOptions viewer_options_from(const Settings& settings) {
  ViewerOptions v;
  v.max_bitrate_kbps = settings.max_bitrate_kbps;
  v.volume = settings.volume;
  return v;
}

std::expected<std::vector<std::string>, std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> out;
  for (auto& arg : process_arguments(argc, argv)) {
    if (!arg.valid) return std::unexpected(fmt::format("argument is not UTF-8: {}", arg.text));
    out.push_back(std::move(arg.text));
  }
  return out;
}

ArgsResult parse_args(const std::vector<std::string>& arguments, const Settings& settings) {
  Scan s;
  s.args.log_level = settings.log_level;
  s.host = host_options_from(settings);
  s.viewer = viewer_options_from(settings);
  if (auto scanned = ArgScanner(arguments, s).run(); !scanned) return std::unexpected(std::move(scanned.error()));
  return decide_mode(s);
}

}  // namespace glw
