/*
 * Turns each HostError alternative into the text shown in the log and tray, prefixing context and
 * audio errors with the step that failed.
 */
#include "host/host_error.hpp"

#include <fmt/format.h>

namespace glw {

std::string fmt_host_error(const HostError& error) {
  struct Display {
    std::string operator()(const DeviceError& e) const { return e.text(); }
    std::string operator()(const GpuError& e) const { return e.text(); }
    std::string operator()(const HostContextError& e) const { return fmt::format("{}: {}", e.context, e.error.text); }
    std::string operator()(const HostAudioError& e) const { return fmt::format("audio, {}: {}", e.step, e.error.text()); }
    std::string operator()(const WindowsError& e) const { return e.text(); }
    std::string operator()(const HostNoRandomness& e) const {
      return fmt::format("no randomness for the share token: {}", e.error.text);
    }
    std::string operator()(const HostMessage& e) const { return e.text; }
  };
  // std::visit requires Display to handle every alternative, so a new variant member without its
  // own operator here fails to compile.
  return std::visit(Display{}, error.value);
}

}  // namespace glw
