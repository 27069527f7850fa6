/*
 * Fills NVENC's rate-control, HEVC and initialisation structures from EncoderParams. picture_kind
 * maps the driver's picture types onto PictureKind. bits_per_second and set_rate derive the
 * constant-bitrate budget. apply_overrides edits a preset configuration in place, and
 * initialize_params builds the block that points at that configuration, so the configuration must
 * stay at one address while the block is in use.
 */
#include "platform/detail/nvenc_settings.hpp"

#include <algorithm>
#include <limits>

namespace glw::nvenc {

PictureKind picture_kind(std::uint32_t nv_enc_pic_type) {
  switch (nv_enc_pic_type) {
    case NV_ENC_PIC_TYPE_P: return PictureKind::Predicted;
    case NV_ENC_PIC_TYPE_I: return PictureKind::Intra;
    case NV_ENC_PIC_TYPE_IDR: return PictureKind::Idr;
    default: return PictureKind::Other;  // B pictures, intra-refresh pictures, anything new
  }
}

std::uint32_t bits_per_second(std::uint32_t kbps) {
  // Widening to 64 bits before multiplying keeps large rates from wrapping: 5,000,000 kbps gives
  // 5,000,000,000, which is clamped to 4,294,967,295.
  const std::uint64_t bits = std::uint64_t{kbps} * 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max()));
}

void set_rate(NV_ENC_RC_PARAMS& rc, std::uint32_t kbps, std::uint32_t fps) {
  const std::uint32_t bits = bits_per_second(kbps);
  // An fps of 0 divides by 1 instead of 0. At 8000 kbps and 60 fps the VBV buffer and initial
  // delay are 8,000,000 / 60 = 133,333 bits each.
  const std::uint32_t per_frame = bits / std::max<std::uint32_t>(fps, 1);
  rc.averageBitRate = bits;
  rc.maxBitRate = bits;
  rc.vbvBufferSize = per_frame;
  rc.vbvInitialDelay = per_frame;
}

void apply_overrides(NV_ENC_CONFIG& config, const EncoderParams& params) {
  const std::uint32_t fps = params.fps;
  config.version = NV_ENC_CONFIG_VER;
  config.profileGUID = NV_ENC_HEVC_PROFILE_MAIN_GUID;
  config.gopLength = NVENC_INFINITE_GOPLENGTH;
  config.frameIntervalP = 1;

  NV_ENC_RC_PARAMS& rc = config.rcParams;
  rc.rateControlMode = NV_ENC_PARAMS_RC_CBR;
  set_rate(rc, params.kbps, fps);
  rc.enableLookahead = 0;
  rc.lookaheadDepth = 0;
  rc.zeroReorderDelay = 1;
  rc.lowDelayKeyFrameScale = 1;
  rc.multiPass = NV_ENC_MULTI_PASS_DISABLED;

  NV_ENC_CONFIG_HEVC& hevc = config.encodeCodecConfig.hevcConfig;
  hevc.repeatSPSPPS = 1;
  hevc.enableIntraRefresh = 1;
  hevc.chromaFormatIDC = 1;
  hevc.idrPeriod = NVENC_INFINITE_GOPLENGTH;
  // Both floors hold even for a zero or unit frame rate: fps 60 gives period 60 and count 30,
  // while fps 1 gives period 2 and count 1.
  hevc.intraRefreshPeriod = std::max<std::uint32_t>(fps, 2);
  hevc.intraRefreshCnt = std::max<std::uint32_t>(fps / 2, 1);
  hevc.maxNumRefFramesInDPB = 8;

  NV_ENC_CONFIG_HEVC_VUI_PARAMETERS& vui = hevc.hevcVUIParameters;
  vui.videoSignalTypePresentFlag = 1;
  vui.videoFormat = NV_ENC_VUI_VIDEO_FORMAT_UNSPECIFIED;
  vui.videoFullRangeFlag = 0;
  vui.colourDescriptionPresentFlag = 1;
  vui.colourPrimaries = 1;
  vui.transferCharacteristics = 1;
  vui.colourMatrix = 1;
}

// encodeConfig keeps the pointer, not a copy, so the returned block is usable only while `config`
// lives at the same address.
NV_ENC_INITIALIZE_PARAMS initialize_params(const EncoderParams& params, NV_ENC_CONFIG* config) {
  NV_ENC_INITIALIZE_PARAMS init{};
  init.version = NV_ENC_INITIALIZE_PARAMS_VER;
  init.encodeGUID = NV_ENC_CODEC_HEVC_GUID;
  init.presetGUID = NV_ENC_PRESET_P1_GUID;
  init.encodeWidth = params.width;
  init.encodeHeight = params.height;
  init.darWidth = params.width;
  init.darHeight = params.height;
  init.frameRateNum = params.fps;
  init.frameRateDen = 1;
  init.enableEncodeAsync = 1;
  init.enablePTD = 1;
  init.encodeConfig = config;
  // A maximum smaller than the encode size, including the default 0, is raised to the encode size,
  // so the driver never gets a maximum below it.
  init.maxEncodeWidth = std::max(params.max_width, params.width);
  init.maxEncodeHeight = std::max(params.max_height, params.height);
  init.tuningInfo = NV_ENC_TUNING_INFO_ULTRA_LOW_LATENCY;
  return init;
}

}  // namespace glw::nvenc
