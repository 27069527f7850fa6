// The video seams on Windows. The encoder is NVENC on the Direct3D device of a screen capture
// (NVENC reads the textures of the GPU holding the desktop): the capture opens it
// (ScreenCapture::open_encoder), so without one there is nothing to open it on. The decoder
// session is NVDEC on the monitor's GPU.
#include "platform/video_decoder.hpp"
#include "platform/video_encoder.hpp"
#include "platform/win/nvdec_decoder_session.hpp"

namespace glw {

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_video_encoder(const EncoderParams&, std::uint32_t) {
  return std::unexpected(GpuError::text_only("the video encoder is not available on this system yet"));
}

std::expected<std::unique_ptr<DecoderSession>, GpuError> open_decoder_session(const OutputInfo& output) {
  return open_nvdec_decoder_session(output);
}

bool decoder_needs_nvidia() { return true; }

}  // namespace glw
