/*
 * Adapts the NVENC encoder to the VideoEncoder interface, with Direct3D textures as its inputs.
 * encode runs one frame, keeps the locked bitstream in held_ and returns a picture whose bytes
 * point into that lock. Until release_output drops the lock, every later encode or set_bitrate is
 * refused. open_nvenc_video_encoder opens the session and wraps it.
 */
#include "platform/win/nvenc_video_encoder.hpp"

#include "platform/win/nvenc_encoder.hpp"

namespace glw {

namespace {

// The same refusal as the other backend's.
constexpr const char* STILL_HELD = "the previous encoded picture is still held";

nvenc::EncoderParams to_nvenc(const EncoderParams& p) {
  // The braces fill nvenc::EncoderParams by position, so this order must follow that struct's
  // member order.
  return {p.width, p.height, p.max_width, p.max_height, p.fps, p.kbps, p.nv12};
}

class NvencVideoEncoder final : public VideoEncoder {
 public:
  NvencVideoEncoder(NvencEncoder encoder, const EncoderParams& params)
      : encoder_(std::move(encoder)), params_(params) {}
  // Releasing in the body unlocks the bitstream while encoder_ and its session still exist.
  ~NvencVideoEncoder() override { held_.release(); }

  const EncoderParams& params() const override { return params_; }
  std::uint32_t input_count() const override { return static_cast<std::uint32_t>(encoder_.inputs.size()); }
  Nv12Picture* cpu_input(std::uint32_t) override { return nullptr; }  // inputs are textures

  std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr,
                                                 std::uint32_t timeout_ms) override {
    // The index is checked before the held picture, so a bad index reports NO_SUCH_INPUT even
    // while a picture is held.
    if (index >= input_count()) return std::unexpected(GpuError::text_only(nvenc::NO_SUCH_INPUT));
    // The session has one output buffer: the held picture's bytes live there.
    if (held_.locked) return std::unexpected(GpuError::text_only(STILL_HELD));
    auto locked = encode_frame(encoder_, index, force_idr, timeout_ms);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // The lock now lives in held_, and picture.bytes views its memory, so the bytes stay valid
    // only until release_output or the next lock.
    held_ = std::move(*locked);
    EncodedPicture picture(this);
    // The kind is carried over by its numeric value.
    picture.kind = static_cast<PictureKind>(held_.kind);
    picture.raw_type = held_.picture_type;
    picture.bytes = held_.bytes();
    picture.frame_index = held_.frame_index;
    picture.average_qp = held_.average_qp;
    return picture;
  }

  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) override {
    if (held_.locked) return std::unexpected(GpuError::text_only(STILL_HELD));
    auto changed = set_encoder_bitrate(encoder_, kbps);
    // params_ changes only on success, so params() always reports the rate the session accepted.
    if (changed) params_.kbps = kbps;
    return changed;
  }

 protected:
  void release_output() override { held_.release(); }

 private:
  NvencEncoder encoder_;
  EncoderParams params_;
  nvenc::LockedBitstream held_;  // released before the session goes
};

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_nvenc_video_encoder(
    ID3D11Device* device, std::vector<win::ComRef<ID3D11Texture2D>> inputs, const EncoderParams& params) {
  auto encoder = open_nvenc_encoder(device, std::move(inputs), to_nvenc(params));
  if (!encoder) return std::unexpected(std::move(encoder.error()));
  // The caller's own params are kept so that params() returns them unchanged.
  return std::make_unique<NvencVideoEncoder>(std::move(*encoder), params);
}

}  // namespace glw
