/*
 * Builds the command-line help on first use and returns it by reference; usage_error_text puts a
 * message above it. Two slots are filled: {0}, the rendezvous web host, appears twice, and {1} is
 * the platform's line for --audio-exclude.
 */
#include <fmt/format.h>

#include "app/args.hpp"
#include "platform/audio_capture.hpp"
#include "proto/invite.hpp"

namespace glw {

// The language makes this static's first initialization thread-safe. If fmt::format throws, the
// static stays unbuilt and the next call tries again.
const std::string& usage_text() {
  // The defaults named here are words of the text; they do not follow config.ini.
  static const std::string text = fmt::format(
      "usage:\n"
      "  glintway                                   the tray app (start sharing from its menu)\n"
      "  glintway [host options]                    share a monitor at once\n"
      "  glintway https://{0}/#<token>\n"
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
      "  --bind <ip>        listen on this address only, without {0}\n"
      "                     (default: every address, viewers joining through it)\n"
      "  --fec <percent>    parity per frame for viewers with FEC, 0 to 50 (default 10)\n"
      "  --no-audio         do not send the host's sound\n"
      "  --audio-exclude <program.exe>\n"
      "{1}\n"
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
      "  --console          show a console for the log (the app has none)",
      RENDEZVOUS_WEB_HOST,
      // Where the capture cannot leave a program out, the option is still taken (links and
      // config.ini carry it) but promises nothing.
      audio_capture_leaves_programs_out()
          ? "                     leave this program's sound out (for example Discord.exe)"
          : "                     ignored on Linux: every program's sound is sent");
  // The same string is shared by every caller and lives until the program ends.
  return text;
}

// The message, one blank line, then the usage with a trailing newline, ready to print as is.
std::string usage_error_text(std::string_view message) { return fmt::format("{}\n\n{}\n", message, usage_text()); }

}  // namespace glw
