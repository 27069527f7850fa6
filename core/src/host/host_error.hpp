#pragma once
// The error of a share and of each host thread, with the text the log and the tray show.
#include <expected>
#include <string>
#include <variant>

#include "base/io_error.hpp"
#include "platform/gpu_error.hpp"

namespace glw {

struct HostContextError {
  std::string context;  // "binding the UDP socket", "receiving on the host socket" ...
  IoError error;
};
struct HostAudioError {
  std::string step;  // "opening loopback", "starting capture"
  WindowsError error;
};
struct HostNoRandomness {
  IoError error;
};
struct HostMessage {
  std::string text;
};

struct HostError {
  std::variant<DeviceError, GpuError, HostContextError, HostAudioError, WindowsError, HostNoRandomness, HostMessage> value;

  static HostError context(std::string what, IoError error) { return {HostContextError{std::move(what), std::move(error)}}; }
  static HostError message(std::string text) { return {HostMessage{std::move(text)}}; }
};

std::string fmt_host_error(const HostError& error);

using HostResult = std::expected<void, HostError>;

}  // namespace glw
