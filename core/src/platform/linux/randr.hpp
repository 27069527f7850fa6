#pragma once
// The X server's RandR outputs: the Linux stand-in for DXGI outputs and display paths.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "media/display_config.hpp"
#include "media/outputs.hpp"

namespace glw::linux_x {

struct RandrOutput {
  std::string name;
  DesktopRect rect;
  std::uint32_t rotation = 1;  // as DisplayPath: 1 identity, 2 = 90, 3 = 180, 4 = 270
  ModeSize preferred;          // 0 x 0 when the output names none
};

// Connected outputs that drive a CRTC, in RandR's order; an error names the failing call.
std::expected<std::vector<RandrOutput>, DeviceError> randr_outputs();

}  // namespace glw::linux_x
