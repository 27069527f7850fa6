#pragma once
// The program's entry: start-up steps, mode dispatch and the exit code. The modes are
// passed in, so that main wires the real ones and tests can run the whole entry with
// stand-ins.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "app/args.hpp"
#include "app/settings.hpp"
#include "platform/single_instance.hpp"

namespace glw {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_RUN_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;

// Success, or the error's text exactly as it is to be logged.
using ModeResult = std::expected<void, std::string>;

struct ModeRunners {
  // The tray app on the main thread; the instance lock also carries show requests on Linux.
  // `console`: --console asked for a console, the only place where the tray shows a whole invite
  // link (a desktop session keeps a tray's standard error in its journal).
  std::function<ModeResult(const Settings&, SingleInstance&, bool console)> tray;
  std::function<ModeResult(const HostOptions&, std::atomic<std::uint8_t>& stop)> host;
  std::function<ModeResult(const ViewerOptions&, std::atomic<std::uint8_t>& stop)> viewer;
  // Whether the viewer can open glw:// links; only then do the tray and the connect page
  // point the scheme at this executable.
  bool viewer_opens_links = false;
};

// Everything main does; returns the exit code 0, 1 or 2.
int run_program(int argc, char** argv, const ModeRunners& modes);

}  // namespace glw
