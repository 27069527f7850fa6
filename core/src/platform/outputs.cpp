/*
 * Picks one output from the enumerated list, by the monitor index asked for or else the one at the
 * desktop origin, and checks that an output's adapter is NVIDIA's.
 */
#include "platform/outputs.hpp"

namespace glw {

std::expected<OutputInfo, DeviceError> select_from(std::vector<OutputInfo> outputs, std::optional<std::size_t> monitor) {
  std::size_t wanted = 0;
  if (monitor) {
    wanted = *monitor;
  } else {
    // With no monitor given, the output whose top-left corner is 0,0 is chosen; with none there,
    // index 0 is looked for.
    for (const OutputInfo& o : outputs) {
      if (o.rect.left == 0 && o.rect.top == 0) {
        wanted = o.index;
        break;
      }
    }
  }
  for (OutputInfo& o : outputs) {
    if (o.index == wanted) return std::move(o);
  }
  // Reports the wanted index and the number of outputs, also when the list is empty.
  return std::unexpected(DeviceError::no_such_monitor(wanted, outputs.size()));
}

std::expected<OutputInfo, DeviceError> select_output(std::optional<std::size_t> monitor) {
  auto outputs = enumerate_outputs();
  if (!outputs) return std::unexpected(outputs.error());
  return select_from(std::move(*outputs), monitor);
}

std::expected<void, DeviceError> require_nvidia(const OutputInfo& output) {
  if (output.vendor_id == NVIDIA_VENDOR_ID) return {};
  return std::unexpected(DeviceError::not_nvidia(output.adapter_description, output.index, output.vendor_id));
}

}  // namespace glw
