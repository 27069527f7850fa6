#pragma once
// The video encoder seam on Windows: an NVENC session on the capture device, its inputs the
// capture side's NV12 (or BGRA) textures.
#include <d3d11.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/video_encoder.hpp"
#include "platform/win/com_ref.hpp"

namespace glw {

// Opens NVENC on `device` for `inputs` (the references move in, and are released on failure).
std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_nvenc_video_encoder(
    ID3D11Device* device, std::vector<win::ComRef<ID3D11Texture2D>> inputs, const EncoderParams& params);

}  // namespace glw
