#pragma once
// The capture pipeline's encoder over the video encoder seam, opened by the capture itself:
// libx265 with NV12 pictures in memory on Linux, NVENC with the prep pass on the capture's GPU
// on Windows. The output is held until the pipeline releases it.
#include <expected>
#include <memory>
#include <string>

#include "host/capture_pipeline.hpp"

namespace glw {

// Three inputs of the plan's picture size, opened at its rate and maximum size.
std::expected<std::unique_ptr<CaptureEncoder>, std::string> open_seam_encoder(ScreenCapture& capture,
                                                                              const EncoderPlan& plan);

}  // namespace glw
