#pragma once
// CUDA meets Direct3D 11: the primary context of a monitor's GPU, plane textures registered
// with CUDA, and the copy of a decoded NV12 picture into a luma (R8) and a chroma (R8G8)
// texture. Registration, mapping and unmapping hold the device's ID3D11Multithread lock,
// because the render thread uses the same device.
#include <d3d11_4.h>

#include <expected>

#include "platform/detail/cuda_context.hpp"
#include "platform/detail/nvdec_decoder.hpp"
#include "platform/outputs.hpp"
#include "platform/win/com_ref.hpp"

namespace glw {

std::expected<CudaContext, GpuError> retain_cuda_context(const OutputInfo& output);

class RegisteredTexture {
 public:
  RegisteredTexture(RegisteredTexture&& other) noexcept;
  RegisteredTexture& operator=(RegisteredTexture&&) = delete;
  ~RegisteredTexture();

  ID3D11Texture2D* texture() const { return texture_.get(); }
  CUgraphicsResource resource() const { return resource_; }
  ID3D11Multithread* multithread() const { return multithread_.get(); }

 private:
  friend std::expected<RegisteredTexture, GpuError> register_cuda_texture(win::ComRef<ID3D11Texture2D> texture);
  RegisteredTexture(win::ComRef<ID3D11Multithread> multithread, win::ComRef<ID3D11Texture2D> texture,
                    CUgraphicsResource resource)
      : multithread_(std::move(multithread)), texture_(std::move(texture)), resource_(resource) {}

  win::ComRef<ID3D11Multithread> multithread_;
  win::ComRef<ID3D11Texture2D> texture_;
  CUgraphicsResource resource_ = nullptr;
};

std::expected<RegisteredTexture, GpuError> register_cuda_texture(win::ComRef<ID3D11Texture2D> texture);

// Returns once the copy has finished on the GPU; both textures are unmapped either way.
std::expected<void, GpuError> copy_nv12_to_textures(const CudaStream& stream, const RegisteredTexture& luma,
                                                    const RegisteredTexture& chroma, const nvdec::MappedFrame& frame);

}  // namespace glw
