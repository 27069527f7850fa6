#pragma once
// The video decoder seam on Windows: NVDEC on the CUDA context of the viewer's GPU, each
// picture copied by CUDA into a D3dPlaneSlot's two textures.
#include <expected>
#include <memory>

#include "platform/outputs.hpp"
#include "platform/video_decoder.hpp"

namespace glw {

std::expected<std::unique_ptr<DecoderSession>, GpuError> open_nvdec_decoder_session(const OutputInfo& output);

}  // namespace glw
