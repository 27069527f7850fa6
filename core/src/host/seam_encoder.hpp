#pragma once
// The capture pipeline's encoder over the system's video encoder seam (libx265 on Linux): the
// inputs are the seam's NV12 pictures in memory, the output is held until the pipeline
// releases it.
#include <expected>
#include <memory>
#include <string>

#include "host/capture_pipeline.hpp"

namespace glw {

// Three inputs of the plan's picture size, opened at its rate and maximum size.
std::expected<std::unique_ptr<CaptureEncoder>, std::string> open_seam_encoder(const EncoderPlan& plan);

}  // namespace glw
