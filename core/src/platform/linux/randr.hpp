#pragma once
// The X server's RandR outputs: the Linux stand-in for DXGI outputs and display paths.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/outputs.hpp"

namespace glw::linux_x {

struct RandrOutput {
  std::string name;
  DesktopRect rect;
  Rotation rotation = Rotation::Identity;
  ModeSize preferred;          // 0 x 0 when the output names none
  // The current mode's refresh as dot clock / (htotal x vtotal); 0 / 0 when the server gives none.
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 0;
};

// Connected outputs that drive a CRTC, in RandR's order; an error names the failing call.
std::expected<std::vector<RandrOutput>, DeviceError> randr_outputs();

}  // namespace glw::linux_x
