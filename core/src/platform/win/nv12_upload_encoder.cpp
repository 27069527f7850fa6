/*
 * Puts an NVENC session behind NV12 pictures in system memory, so callers fill memory instead of
 * textures. open_nv12_upload_encoder makes input_count default-usage NV12 textures and one
 * CPU-writable staging texture of the same size. It opens the session on those textures with nv12
 * set and wraps it. Callers write into cpu_input(index) and then call encode(index). encode maps
 * the staging texture, copies the luma and chroma rows in, copies the staging texture onto input
 * texture index, and only then forwards to the session. Parameters, input count and bitrate come
 * straight from the session.
 */
#include "platform/win/nv12_upload_encoder.hpp"

#include <cstring>
#include <vector>

#include "platform/nv12_picture.hpp"
#include "platform/win/nvenc_video_encoder.hpp"

namespace glw::win {
namespace {

D3D11_TEXTURE2D_DESC nv12_desc(std::uint32_t width, std::uint32_t height) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_RENDER_TARGET;
  return desc;
}

std::expected<ComRef<ID3D11Texture2D>, DeviceError> make_texture(const D3dDevice& device,
                                                                const D3D11_TEXTURE2D_DESC& desc) {
  ComRef<ID3D11Texture2D> texture;
  const HRESULT hr = device.device->CreateTexture2D(&desc, nullptr, texture.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D", hr));
  if (!texture) return std::unexpected(DeviceError::returned_nothing("CreateTexture2D returned no texture"));
  return texture;
}

class Nv12UploadEncoder final : public VideoEncoder {
 public:
  Nv12UploadEncoder(D3dDevice device, std::unique_ptr<VideoEncoder> inner, std::vector<ComRef<ID3D11Texture2D>> inputs,
                    ComRef<ID3D11Texture2D> staging, std::uint32_t width, std::uint32_t height)
      : device_(std::move(device)), inner_(std::move(inner)), inputs_(std::move(inputs)), staging_(std::move(staging)) {
    // One picture per input texture, each of the encoder's width and height, so pictures_[i] feeds
    // inputs_[i].
    for (std::size_t i = 0; i < inputs_.size(); ++i) pictures_.emplace_back(width, height);
  }

  const EncoderParams& params() const override { return inner_->params(); }
  std::uint32_t input_count() const override { return inner_->input_count(); }
  Nv12Picture* cpu_input(std::uint32_t index) override {
    // An index at or past the number of pictures gives null.
    return index < pictures_.size() ? &pictures_[index] : nullptr;
  }

  std::expected<EncodedPicture, GpuError> encode(std::uint32_t index, bool force_idr,
                                                 std::uint32_t timeout_ms) override {
    // An index with no picture skips the upload and goes to the session as is.
    if (index < pictures_.size()) {
      if (auto uploaded = upload(index); !uploaded) return std::unexpected(GpuError(uploaded.error()));
    }
    return inner_->encode(index, force_idr, timeout_ms);  // the picture hands its output back to the session
  }

  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps) override { return inner_->set_bitrate(kbps); }

 protected:
  void release_output() override {}  // pictures come from the session and go back to it

 private:
  // A mapped NV12 texture holds the luma rows, then the interleaved chroma rows, a row pitch apart.
  std::expected<void, DeviceError> upload(std::uint32_t index) {
    const Nv12Picture& picture = pictures_[index];
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // A single staging texture serves every index, so each upload fully rewrites it.
    // D3D11_MAP_WRITE without a no-wait flag blocks until the GPU has finished any earlier copy
    // from it.
    const HRESULT hr = device_.context->Map(staging_.get(), 0, D3D11_MAP_WRITE, 0, &mapped);
    if (FAILED(hr)) return std::unexpected(com_error("Map (NV12 upload)", hr));
    auto* out = static_cast<std::uint8_t*>(mapped.pData);
    // Each row copies luma_stride bytes to a destination row RowPitch apart; the pitch may exceed
    // the stride. At 1920 wide with a stride of 1920 and a pitch of 2048, 128 bytes per row go
    // unused.
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      std::memcpy(out + std::size_t{mapped.RowPitch} * y, picture.luma.data() + picture.luma_stride() * y,
                  picture.luma_stride());
    }
    // Chroma starts right after the luma rows at the mapped pitch; 1080 rows at a pitch of 2048
    // put it at offset 2211840.
    std::uint8_t* chroma = out + std::size_t{mapped.RowPitch} * picture.height;
    for (std::uint32_t y = 0; y < picture.chroma_height(); ++y) {
      std::memcpy(chroma + std::size_t{mapped.RowPitch} * y, picture.chroma.data() + picture.chroma_stride() * y,
                  picture.chroma_stride());
    }
    device_.context->Unmap(staging_.get(), 0);
    // CopyResource needs equal size and format, which holds because both descriptions come from
    // nv12_desc with the same width and height.
    device_.context->CopyResource(inputs_[index].get(), staging_.get());
    return {};
  }

  D3dDevice device_;
  std::unique_ptr<VideoEncoder> inner_;
  std::vector<ComRef<ID3D11Texture2D>> inputs_;
  ComRef<ID3D11Texture2D> staging_;
  std::vector<Nv12Picture> pictures_;
};

}  // namespace

std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_nv12_upload_encoder(const D3dDevice& device,
                                                                               const EncoderParams& params,
                                                                               std::uint32_t input_count) {
  std::vector<ComRef<ID3D11Texture2D>> inputs;
  // Any failure returns at once; textures made so far are released with inputs.
  for (std::uint32_t i = 0; i < input_count; ++i) {
    auto texture = make_texture(device, nv12_desc(params.width, params.height));
    if (!texture) return std::unexpected(GpuError(texture.error()));
    inputs.push_back(std::move(*texture));
  }
  // The staging texture differs only in usage, binding and CPU write access, so it stays
  // copy-compatible with every input.
  D3D11_TEXTURE2D_DESC staging_desc = nv12_desc(params.width, params.height);
  staging_desc.Usage = D3D11_USAGE_STAGING;
  staging_desc.BindFlags = 0;
  staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  auto staging = make_texture(device, staging_desc);
  if (!staging) return std::unexpected(GpuError(staging.error()));

  // The caller's params are copied, so nv12 is set only for this session.
  EncoderParams nv12 = params;
  nv12.nv12 = true;
  auto session = open_nvenc_video_encoder(device.device.get(), inputs, nv12);
  if (!session) return std::unexpected(std::move(session.error()));
  return std::make_unique<Nv12UploadEncoder>(device, std::move(*session), std::move(inputs), std::move(*staging),
                                             params.width, params.height);
}

}  // namespace glw::win
