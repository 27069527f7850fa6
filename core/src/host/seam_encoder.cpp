/*
 * Adapts a VideoEncoder opened by the screen capture to the pipeline's CaptureEncoder interface,
 * turning each error into its text. Encoded output lives in picture_, and each encode releases the
 * previous picture first. The bytes handed out refer to picture_ until release_output, the next
 * encode or destruction.
 */
#include "host/seam_encoder.hpp"

#include "platform/video_encoder.hpp"

namespace glw {

namespace {

// The number of input pictures requested from the capture when the encoder is opened.
constexpr std::uint32_t ENCODER_INPUTS = 3;

class SeamEncoder final : public CaptureEncoder {
 public:
  explicit SeamEncoder(std::unique_ptr<VideoEncoder> encoder) : encoder_(std::move(encoder)) {}
  // The held picture is released in the body, while encoder_ is still alive.
  ~SeamEncoder() override { picture_.release(); }

  std::uint32_t kbps() const override { return encoder_->params().kbps; }
  std::uint32_t input_count() const override { return encoder_->input_count(); }

  Nv12Target input(std::uint32_t index) override {
    Nv12Picture* p = encoder_->cpu_input(index);
    // An index with no CPU picture gives an empty target.
    if (p == nullptr) return {};
    return {p->luma.data(), p->luma_stride(), p->chroma.data(), p->chroma_stride(), p->width, p->height};
  }

  std::expected<EncodedOutput, std::string> encode(std::uint32_t index, bool force_idr,
                                                   std::uint32_t timeout_ms) override {
    // The previous output is let go before the next encode, so at most one picture is held at a
    // time.
    picture_.release();
    auto encoded = encoder_->encode(index, force_idr, timeout_ms);
    if (!encoded) return std::unexpected(encoded.error().text());
    picture_ = std::move(*encoded);
    // The output's bytes come from picture_ and stay tied to it until it is released.
    return EncodedOutput{picture_.bytes, picture_.kind == PictureKind::Idr, picture_.frame_index};
  }

  void release_output() override { picture_.release(); }

  std::expected<void, std::string> set_bitrate(std::uint32_t kbps) override {
    auto ok = encoder_->set_bitrate(kbps);
    if (!ok) return std::unexpected(ok.error().text());
    return {};
  }

  bool prepares_inputs() const override { return encoder_->prepares_inputs(); }

  void set_pointer_planes(const CursorPlanes& planes) override {
    encoder_->set_pointer_planes(planes.blend, planes.invert, planes.width, planes.height);
  }

  std::expected<void, std::string> prepare_input(std::uint32_t index, const PointerState& pointer,
                                                 float white) override {
    auto ok = encoder_->prepare_input(index, PrepPointer{pointer.x, pointer.y, pointer.visible}, white);
    if (!ok) return std::unexpected(ok.error().text());
    return {};
  }

 private:
  std::unique_ptr<VideoEncoder> encoder_;
  EncodedPicture picture_;
};

}  // namespace

// Copies the plan's size, maximum size, rate and bitrate into the parameters; a failure to open
// comes back as text.
std::expected<std::unique_ptr<CaptureEncoder>, std::string> open_seam_encoder(ScreenCapture& capture,
                                                                              const EncoderPlan& plan) {
  EncoderParams params;
  params.width = plan.picture.width;
  params.height = plan.picture.height;
  params.max_width = plan.maximum.width;
  params.max_height = plan.maximum.height;
  params.fps = plan.fps;
  params.kbps = plan.kbps;
  auto encoder = capture.open_encoder(params, ENCODER_INPUTS);
  if (!encoder) return std::unexpected(encoder.error().text());
  return std::make_unique<SeamEncoder>(std::move(*encoder));
}

}  // namespace glw
