/*
 * Holds the fixtures the parser tests compare against: a sample token and the three link forms
 * built from it, the exact usage text with one line chosen per platform, and a table pairing bad
 * argument lists with the one error each must produce. The span offsets the token tests expect
 * follow from how these links are built.
 */
#pragma once
// The command lines of the tests, shared by the in-process parser test and the test that
// runs the built program.
#include <string>
#include <vector>

#include "proto/invite.hpp"
#include "proto/socket_addr.hpp"

namespace glw::test {

// 32 hex digits in both letter cases, so parsing must accept upper and lower case.
inline const std::string TOKEN = "0123456789abcdef0123456789ABCDEF";
inline const std::string JOIN_LINK = "glw://join/" + TOKEN;
inline const std::string DIRECT_LINK = "glw://192.168.1.5:47777/" + TOKEN;
// The token ends the link, so its span starts at size − 32.
inline const std::string WEB_LINK = "https://" + std::string(RENDEZVOUS_WEB_HOST) + "/#" + TOKEN;

// The usage text, as users read it below a usage error (without the final line feed).
inline const std::string USAGE_TEXT =
    "usage:\n"
    "  glintway                                   the tray app (start sharing from its menu)\n"
    "  glintway [host options]                    share a monitor at once\n"
    "  glintway https://glintway.example/#<token>\n"
    "                                             watch a share (also glw://join/<token>)\n"
    "  glintway glw://<ip>:<port>/<token>         watch a share at a direct address\n"
    "  glintway --viewer [<ip>:<port> <token>]  watch; without an address, the connect page\n"
    "\n"
    "Defaults come from %LOCALAPPDATA%\\glintway\\config.ini; options override\n"
    "them for this run.\n"
    "\n"
    "host options:\n"
    "  --fps <n>          cap the frame rate (default 144; below it, the refresh rate)\n"
    "  --bitrate <kbps>   video bitrate (default: by resolution and rate)\n"
    "  --port <n>         UDP port (default 47777)\n"
    "  --bind <ip>        listen on this address only, without glintway.example\n"
    "                     (default: every address, viewers joining through it)\n"
    "  --fec <percent>    parity per frame for viewers with FEC, 0 to 50 (default 10)\n"
    "  --no-audio         do not send the host's sound\n"
    "  --audio-exclude <program.exe>\n"
#ifdef _WIN32
    "                     leave this program's sound out (for example Discord.exe)\n"
#else
    "                     ignored on Linux: every program's sound is sent\n"
#endif
    "\n"
    "viewer options:\n"
    "  --fullscreen       start in full screen (the default is a window; F11 switches)\n"
    "  --windowed         start in a window (the default)\n"
    "  --max-bitrate <kbps> ask the host for at most this bitrate\n"
    "  --drop <percent>   test aid: drop this share of VIDEO datagrams on arrival\n"
    "  --mute             start with the sound muted\n"
    "\n"
    "common options:\n"
    "  --monitor <n>      monitor to share or to watch on, 0-based\n"
    "                     (default: host 0, viewer the primary monitor)\n"
    "  --log-level <trace|debug|info|warn|error>\n"
    "  --trace <file.csv> write per-frame timings on exit\n"
    "  --duration <secs>  stop after this long, as Ctrl+C would (for measurements)\n"
    "  --console          show a console for the log (the app has none)";

// One bad argument list and the exact error text parse_args must return for it.
struct UsageErrorCase {
  std::vector<std::string> args;
  std::string message;
};

// Builds a fresh table on each call.
inline std::vector<UsageErrorCase> usage_error_cases() {
  // Shared by every case where a viewer-only option is given without a target.
  const std::string viewer_only = "--fullscreen, --windowed, --max-bitrate, --drop, and --mute are viewer options";
  const std::string no_mix = "host options and a viewer link do not mix";
  // A value that does not fit the option's type is "not a number", e.g. --fec 300, while one that
  // fits but exceeds 50 gets "0 to 50", e.g. --fec 51. For --drop, a parsed value outside the
  // range, including -0.5, inf and 1e400, gets "0 to 50". Once "--" is seen, later arguments are
  // never read as options. When several things are wrong, only the first error met in the scan is
  // reported.
  std::vector<UsageErrorCase> cases = {
      // Every option with a value, without one.
      {{"--fps"}, "--fps needs a value"},
      {{"--bitrate"}, "--bitrate needs a value"},
      {{"--port"}, "--port needs a value"},
      {{"--bind"}, "--bind needs a value"},
      {{"--fec"}, "--fec needs a value"},
      {{"--audio-exclude"}, "--audio-exclude needs a value"},
      {{"--max-bitrate"}, "--max-bitrate needs a value"},
      {{"--drop"}, "--drop needs a value"},
      {{"--monitor"}, "--monitor needs a value"},
      {{"--log-level"}, "--log-level needs a value"},
      {{"--trace"}, "--trace needs a value"},
      {{"--duration"}, "--duration needs a value"},
      {{"--console", "--fps", "30", "--port"}, "--port needs a value"},
      // Whole numbers: "+" and digits only, within the option's type.
      {{"--fps", "x"}, "--fps: not a number: x"},
      {{"--fps", "-1"}, "--fps: not a number: -1"},
      {{"--fps", "+"}, "--fps: not a number: +"},
      {{"--fps", "-"}, "--fps: not a number: -"},
      {{"--fps", ""}, "--fps: not a number: "},
      {{"--fps", "4294967296"}, "--fps: not a number: 4294967296"},
      {{"--fps", " 60"}, "--fps: not a number:  60"},
      {{"--bitrate", "1.5"}, "--bitrate: not a number: 1.5"},
      {{"--bitrate", "++5"}, "--bitrate: not a number: ++5"},
      {{"--port", "65536"}, "--port: not a number: 65536"},
      {{"--fec", "300"}, "--fec: not a number: 300"},
      {{"--fec", "51"}, "--fec: 0 to 50"},
      {{"--fec", "-0"}, "--fec: not a number: -0"},
      {{"--max-bitrate", "1e3"}, "--max-bitrate: not a number: 1e3"},
      {{"--monitor", "-1"}, "--monitor: not a number: -1"},
      {{"--monitor", "18446744073709551616"}, "--monitor: not a number: 18446744073709551616"},
      {{"--duration", "18446744073709551616"}, "--duration: not a number: 18446744073709551616"},
      {{"--duration", "2s"}, "--duration: not a number: 2s"},
      // --drop: a decimal number from 0 to 50.
      {{"--drop", "abc"}, "--drop: not a number: abc"},
      {{"--drop", ""}, "--drop: not a number: "},
      {{"--drop", "0x10"}, "--drop: not a number: 0x10"},
      {{"--drop", "1,5"}, "--drop: not a number: 1,5"},
      {{"--drop", "-0.5"}, "--drop: 0 to 50"},
      {{"--drop", "50.01"}, "--drop: 0 to 50"},
      {{"--drop", "inf"}, "--drop: 0 to 50"},
      {{"--drop", "1e400"}, "--drop: 0 to 50"},
      // Names and addresses.
      {{"--log-level", "verbose"}, "--log-level: trace, debug, info, warn, or error"},
      {{"--bind", "localhost"}, "--bind: not an IPv4 or IPv6 address (host names are not accepted)"},
      {{"--bind", "1.2.3.4:80"}, "--bind: give the address without a port"},
      {{"--bind", "[::1]"}, "--bind: unbalanced or misplaced square brackets"},
      // --viewer with an address.
      {{"--viewer", "1.2.3.4:5"}, "--viewer needs the token after the address"},
      {{"--viewer", "1.2.3.4", TOKEN}, "--viewer 1.2.3.4: the port is missing (write the address, \":\" and the port)"},
      {{"--viewer", "myhost:47777", TOKEN},
       "--viewer myhost:47777: not an IPv4 or IPv6 address (host names are not accepted)"},
      {{"--viewer", "1.2.3.4:5", "--mute"}, "--viewer: the token is 32 hex digits"},
      {{"--viewer", "1.2.3.4:5", TOKEN.substr(1)}, "--viewer: the token is 32 hex digits"},
      {{"--viewer", "[::1]:5", TOKEN.substr(1) + "g"}, "--viewer: the token is 32 hex digits"},
      // Links and anything else.
      {{"glw://join/abc"}, "not a valid link: glw://join/abc"},
      {{"GLW://myhost:47777/" + TOKEN}, "not a valid link: GLW://myhost:47777/" + TOKEN},
      {{"https://other.example/#" + TOKEN}, "not a valid link: https://other.example/#" + TOKEN},
      {{JOIN_LINK + "\" --trace x.csv"}, "not a valid link: " + JOIN_LINK + "\" --trace x.csv"},
      {{"--FPS", "30"}, "unknown argument: --FPS"},
      {{"-h"}, "unknown argument: -h"},
      {{"share"}, "unknown argument: share"},
      {{"--viewer", "--unknown"}, "unknown argument: --unknown"},
      // "--" ends the options: nothing after it is read as one.
      {{"--", "--fps", "30"}, "unknown argument: --fps"},
      {{"--", JOIN_LINK, "--trace", "x.csv"}, "unknown argument: --trace"},
      {{"--", "--"}, "unknown argument: --"},
      // Mode rules.
      {{"--fullscreen"}, viewer_only},
      {{"--windowed", "--monitor", "1"}, viewer_only},
      {{"--max-bitrate", "8000"}, viewer_only},
      {{"--drop", "1"}, viewer_only},
      {{"--mute", "--duration", "5"}, viewer_only},
      {{"--port", "5000", JOIN_LINK}, no_mix},
      {{JOIN_LINK, "--fps", "30"}, no_mix},
      {{"--no-audio", "--viewer"}, no_mix},
      {{"--bind", "::1", "--viewer", "1.2.3.4:5", TOKEN}, no_mix},
      {{"--audio-exclude", "a.exe", WEB_LINK}, no_mix},
      {{"--fec", "5", "--", DIRECT_LINK}, no_mix},
      // The first error ends the scan.
      {{"--fps", "x", "--port", "y"}, "--fps: not a number: x"},
      {{"--fullscreen", "--fps"}, "--fps needs a value"},
  };
  // Returned by value, so callers may keep or change their copy.
  return cases;
}

}  // namespace glw::test
