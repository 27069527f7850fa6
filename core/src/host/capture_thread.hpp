#pragma once
// The capture thread's body around the pipeline: its priority, the monitor by number, the
// capture source, the native size and white level, then the loop until the share stops.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/capture_pipeline.hpp"
#include "platform/outputs.hpp"
#include "platform/screen_capture.hpp"

namespace glw {

// Where the thread meets the system; tests replace any of them.
struct CaptureSystem {
  std::function<std::expected<std::vector<OutputInfo>, DeviceError>()> enumerate = enumerate_outputs;
  std::function<std::expected<std::unique_ptr<ScreenCapture>, DeviceError>(const OutputInfo&)> open_capture =
      open_screen_capture;
  std::function<std::optional<FrameSize>(std::string_view name)> native_size;  // default: the display configuration
  std::function<std::optional<float>(std::string_view name)> white_level;     // default: the display configuration
  OpenCaptureEncoder open_encoder;
  bool raise_priority = true;
};

CaptureSystem system_capture(OpenCaptureEncoder open_encoder);

struct CaptureRequest {
  std::size_t monitor = 0;
  std::optional<std::uint32_t> fps_cap;
  std::optional<std::uint32_t> bitrate_kbps;
};

// Runs until the stop flag rises; an error ends the capture (and, for the caller, the share).
std::expected<void, std::string> run_capture_thread(HostShared& shared, Clock& clock, FrameOutlet& outlet,
                                                    const CaptureRequest& request, const CaptureSystem& system);

}  // namespace glw
