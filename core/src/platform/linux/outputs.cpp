// Linux stand-in for DXGI outputs: RandR's connected outputs with their names and
// rectangles; no adapter handles, no vendor and no HDR.
#include "platform/outputs.hpp"
#include "platform/linux/randr.hpp"

namespace glw {

struct PlatformOutput {};

std::expected<std::vector<OutputInfo>, DeviceError> enumerate_outputs() {
  auto randr = linux_x::randr_outputs();
  if (!randr) return std::unexpected(randr.error());
  std::vector<OutputInfo> outputs;
  for (auto& r : *randr) {
    OutputInfo info;
    info.gdi_name = std::move(r.name);
    info.adapter_description = "X server (RandR)";
    info.index = outputs.size();
    info.rect = r.rect;
    outputs.push_back(std::move(info));
  }
  return outputs;
}

}  // namespace glw
