#pragma once
// The encoder's low-delay HEVC settings on top of NVENC's P1 / ultra-low-latency preset:
// constant bitrate with a one-frame VBV buffer, no B-frames, no lookahead, gradual intra
// refresh instead of periodic IDR pictures, Rec. 709 limited range in the VUI.
#include <cstdint>

#include "platform/detail/nvenc_api.hpp"

namespace glw::nvenc {

// What the caller asks of an encode session.
struct EncoderParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_width = 0;  // the largest size a later reconfiguration may ask for
  std::uint32_t max_height = 0;
  std::uint32_t fps = 0;  // frame rate numerator; the denominator is 1
  std::uint32_t kbps = 0;
  bool nv12 = true;  // NV12 inputs; otherwise 32-bit B8G8R8A8
};

// The class of an encoded picture.
enum class PictureKind : std::uint32_t { Idr = 0, Intra = 1, Predicted = 2, Other = 3 };

PictureKind picture_kind(std::uint32_t nv_enc_pic_type);

// kbps x 1000, saturated at the largest 32-bit value.
std::uint32_t bits_per_second(std::uint32_t kbps);

// Average and maximum bitrate, and a VBV buffer (and initial delay) of one frame's bits.
void set_rate(NV_ENC_RC_PARAMS& rc, std::uint32_t kbps, std::uint32_t fps);

// Turns the preset's configuration into the session's; fields not named keep the preset's.
void apply_overrides(NV_ENC_CONFIG& config, const EncoderParams& params);

// The initialisation parameters pointing at `config`.
NV_ENC_INITIALIZE_PARAMS initialize_params(const EncoderParams& params, NV_ENC_CONFIG* config);

}  // namespace glw::nvenc
