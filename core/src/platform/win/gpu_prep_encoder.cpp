/*
 * Builds the GPU-fed NVENC path. create_encoder_inputs makes the NV12 textures,
 * create_plane_targets gives each one an R8 and an R8G8 render target, and open_gpu_prep_encoder
 * wires these together with a GpuPrepPass and an NVENC session into a GpuPrepEncoder. That wrapper
 * forwards params, encoding and bitrate to the inner session and adds only the drawing.
 * prepare_input(i) renders the shared desktop copy and the pointer into target i, and encode(i)
 * then encodes the same input index. The targets vector and the session's inputs must therefore
 * stay in the same order, because one index selects both.
 */
#include "platform/win/gpu_prep_encoder.hpp"

#include <utility>

#include "platform/win/nvenc_video_encoder.hpp"

namespace glw::win {
namespace {

// Owns the pass, the plane targets and the inner session; the desktop copy is shared with the
// capture, which may remake it between pictures.
class GpuPrepEncoder final : public VideoEncoder {
 public:
  GpuPrepEncoder(GpuPrepPass pass, std::vector<PrepTargets> targets, std::shared_ptr<const DesktopCopy> desktop,
                 std::unique_ptr<VideoEncoder> inner)
      : pass_(std::move(pass)), targets_(std::move(targets)), desktop_(std::move(desktop)), inner_(std::move(inner)) {}

  const EncoderParams& params() const override { return inner_->params(); }
  std::uint32_t input_count() const override { return inner_->input_count(); }
  // There is no CPU picture here; callers that see prepares_inputs() return true draw through
  // prepare_input instead.
  Nv12Picture* cpu_input(std::uint32_t) override { return nullptr; }  // inputs are textures

  std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr,
                                                 std::uint32_t timeout_ms) override {
    // Passes the index, the IDR request and the time-out through unchanged.
    return inner_->encode(index, force_idr, timeout_ms);  // the picture hands its output back to the session
  }
  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) override { return inner_->set_bitrate(kbps); }

  bool prepares_inputs() const override { return true; }

  void set_pointer_planes(std::span<const std::uint8_t> blend, std::span<const std::uint8_t> invert,
                          std::uint32_t width, std::uint32_t height) override {
    // Both pointer planes and their size go to the pass unchanged; the drawing happens in
    // prepare_input.
    pass_.set_cursor(blend, invert, width, height);
  }

  std::expected<void, GpuError> prepare_input(std::uint32_t index, const PrepPointer& pointer, float white) override {
    // An index past the targets, or a missing desktop copy or view, returns success with nothing
    // drawn, so the input keeps whatever it already held.
    if (index >= targets_.size() || !desktop_ || !desktop_->view) return {};
    // The flag tells the pass whether the copy holds 16-bit float pixels rather than 8-bit BGRA;
    // white is passed along as given.
    pass_.set_desktop(desktop_->view.get(), desktop_->format == DXGI_FORMAT_R16G16B16A16_FLOAT, white);
    // The Y and UV planes of input index are both drawn in one run from the same desktop view.
    pass_.run(targets_[index].luma.get(), targets_[index].chroma.get(), pointer);
    pass_.set_desktop(nullptr, false, white);  // the copy may be remade before the next picture
    return {};
  }

 protected:
  // Nothing is held here that needs releasing.
  void release_output() override {}  // pictures come from the session and go back to it

 private:
  GpuPrepPass pass_;
  std::vector<PrepTargets> targets_;
  std::shared_ptr<const DesktopCopy> desktop_;
  std::unique_ptr<VideoEncoder> inner_;
};

}  // namespace

std::expected<std::vector<ComRef<ID3D11Texture2D>>, DeviceError> create_encoder_inputs(const D3dDevice& device,
                                                                                     std::uint32_t width,
                                                                                     std::uint32_t height,
                                                                                     std::uint32_t count) {
  std::vector<ComRef<ID3D11Texture2D>> inputs;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each input is an NV12 texture that can be bound as a render target, which is what lets
    // plane_target make views of its planes; the first failure drops the textures made so far.
    auto texture = create_texture_2d(device, width, height, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET);
    if (!texture) return std::unexpected(texture.error());
    inputs.push_back(std::move(*texture));
  }
  return inputs;
}

std::expected<std::vector<PrepTargets>, DeviceError> create_plane_targets(
    const D3dDevice& device, const std::vector<ComRef<ID3D11Texture2D>>& inputs) {
  std::vector<PrepTargets> targets;
  for (const auto& input : inputs) {
    // The R8 view addresses the Y plane, and the R8G8 view the interleaved UV plane, of the same
    // NV12 texture.
    auto luma = plane_target(device, input.get(), DXGI_FORMAT_R8_UNORM);
    if (!luma) return std::unexpected(luma.error());
    auto chroma = plane_target(device, input.get(), DXGI_FORMAT_R8G8_UNORM);
    if (!chroma) return std::unexpected(chroma.error());
    targets.push_back({std::move(*luma), std::move(*chroma)});
  }
  return targets;
}

std::unique_ptr<VideoEncoder> make_gpu_prep_encoder(GpuPrepPass pass, std::vector<PrepTargets> targets,
                                                    std::shared_ptr<const DesktopCopy> desktop,
                                                    std::unique_ptr<VideoEncoder> inner) {
  return std::make_unique<GpuPrepEncoder>(std::move(pass), std::move(targets), std::move(desktop), std::move(inner));
}

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_gpu_prep_encoder(
    const D3dDevice& device, std::shared_ptr<const DesktopCopy> desktop, std::uint32_t desktop_width,
    std::uint32_t desktop_height, std::uint8_t rotation, const EncoderParams& params, std::uint32_t input_count) {
  // The inputs take the encode size from params, while the pass takes the desktop's size and
  // rotation, so the two sizes may differ.
  auto inputs = create_encoder_inputs(device, params.width, params.height, input_count);
  if (!inputs) return std::unexpected(GpuError(inputs.error()));
  auto pass = GpuPrepPass::create(device, desktop_width, desktop_height, rotation);
  if (!pass) return std::unexpected(GpuError(pass.error()));
  // The targets are made from *inputs before that vector is moved into the session below; in the
  // other order they would no longer see the textures.
  auto targets = create_plane_targets(device, *inputs);
  if (!targets) return std::unexpected(GpuError(targets.error()));
  // The caller's params are copied, and only nv12 is set on the copy.
  EncoderParams nv12 = params;
  nv12.nv12 = true;
  auto session = open_nvenc_video_encoder(device.device.get(), std::move(*inputs), nv12);
  // Session errors are already GpuError and pass through as they are, while the Direct3D errors
  // above are wrapped.
  if (!session) return std::unexpected(std::move(session.error()));
  return make_gpu_prep_encoder(std::move(*pass), std::move(*targets), std::move(desktop), std::move(*session));
}

}  // namespace glw::win
