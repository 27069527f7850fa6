// The video seams on Windows. The encoder is NVENC on the Direct3D device of the screen
// capture this thread opened (NVENC reads the textures of the GPU holding the desktop); without
// one there is nothing to open it on. The decoder session is NVDEC on the monitor's GPU.
#include "platform/video_decoder.hpp"
#include "platform/video_encoder.hpp"
#include "platform/win/capture_device.hpp"
#include "platform/win/nv12_upload_encoder.hpp"
#include "platform/win/nvdec_decoder_session.hpp"

namespace glw {

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_video_encoder(const EncoderParams& params,
                                                                          std::uint32_t input_count) {
  if (auto device = win::thread_capture_device()) return win::open_nv12_upload_encoder(*device, params, input_count);
  return std::unexpected(GpuError::text_only("the video encoder is not available on this system yet"));
}

std::expected<std::unique_ptr<DecoderSession>, GpuError> open_decoder_session(const OutputInfo& output) {
  return open_nvdec_decoder_session(output);
}

bool decoder_needs_nvidia() { return true; }

}  // namespace glw
