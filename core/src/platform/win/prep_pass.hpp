#pragma once
// The prep pass on the GPU: two full-screen draws that read the desktop copy and the two
// pointer planes and write the Y and the UV plane of one encoder input. The targets are render
// target views (R8 and R8G8), of an NV12 texture's planes or of two plane textures.
#include <d3d11.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "platform/gpu_error.hpp"
#include "platform/video_encoder.hpp"
#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw::win {

inline constexpr std::uint32_t PREP_CURSOR_SIZE = 256;  // each pointer plane is 256 x 256 RGBA

// The 48-byte constant buffer both pixel shaders read.
struct PrepConstants {
  std::int32_t out_size[2];
  std::int32_t rotation;
  std::int32_t hdr;
  float white;
  std::int32_t cursor_on;
  std::int32_t cursor_pos[2];
  std::int32_t cursor_size[2];
  std::int32_t unused[2];
};
static_assert(sizeof(PrepConstants) == 48);

class GpuPrepPass {
 public:
  // Shaders, constant buffer and the two pointer textures for an output of this size.
  static std::expected<GpuPrepPass, DeviceError> create(const D3dDevice& device, std::uint32_t width,
                                                        std::uint32_t height, std::uint8_t rotation);

  // The desktop image to read (a shader resource view of the desktop copy), its HDR-ness and
  // the white level.
  void set_desktop(ID3D11ShaderResourceView* desktop, bool hdr, float white);
  // Both planes as 256 x 256 RGBA (rows of 1024 bytes) and the part of them in use.
  void set_cursor(std::span<const std::uint8_t> blend, std::span<const std::uint8_t> invert, std::uint32_t width,
                  std::uint32_t height);
  // Draws into the two targets; without a desktop it draws nothing.
  void run(ID3D11RenderTargetView* luma, ID3D11RenderTargetView* chroma, const PrepPointer& pointer);

  const PrepConstants& constants() const { return constants_; }

 private:
  D3dDevice device_;
  ComRef<ID3D11VertexShader> vs_;
  ComRef<ID3D11PixelShader> ps_y_, ps_uv_;
  ComRef<ID3D11Buffer> constants_buffer_;
  ComRef<ID3D11Texture2D> blend_, invert_;
  ComRef<ID3D11ShaderResourceView> blend_view_, invert_view_;
  ID3D11ShaderResourceView* desktop_ = nullptr;  // owned by the desktop copy
  PrepConstants constants_{};
  std::uint32_t width_ = 0, height_ = 0;
  std::uint32_t cursor_width_ = 0, cursor_height_ = 0;
};

// A render target view of one plane of a texture: R8 or R8G8 of an NV12 texture, or the whole
// texture of a plane texture.
std::expected<ComRef<ID3D11RenderTargetView>, DeviceError> plane_target(const D3dDevice& device,
                                                                       ID3D11Texture2D* texture, DXGI_FORMAT format);

}  // namespace glw::win
