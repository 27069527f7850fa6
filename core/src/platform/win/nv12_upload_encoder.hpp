#pragma once
// NVENC fed from memory: the encoder's inputs are NV12 pictures in memory (what the CPU prep
// writes), uploaded through one staging texture into the session's NV12 input textures just
// before each encode.
#include <cstdint>
#include <expected>
#include <memory>

#include "platform/video_encoder.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw::win {

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_nv12_upload_encoder(const D3dDevice& device,
                                                                               const EncoderParams& params,
                                                                               std::uint32_t input_count);

}  // namespace glw::win
