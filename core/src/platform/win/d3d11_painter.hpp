#pragma once
// The GUI painter on Direct3D 11: one dynamic vertex and index buffer of the fixed sizes,
// textures with shader-resource views, a linear and a point sampler, one DrawIndexed per draw
// call with its scissor.
#include <d3d11.h>

#include <expected>
#include <map>
#include <memory>

#include "platform/gui_painter.hpp"
#include "platform/win/com_ref.hpp"

namespace glw::win {

class D3d11Painter final : public GuiPainter {
 public:
  static std::expected<std::unique_ptr<D3d11Painter>, DeviceError> create(ID3D11Device* device,
                                                                          ID3D11DeviceContext* context);
  // The target the next paint draws into (the owner's back buffer view). The painter holds its
  // own reference: the owner sets it again whenever its view changes, and sets none before
  // resizing its buffers, which fails while any reference to them is out.
  void set_target(ComRef<ID3D11RenderTargetView> target) { target_ = std::move(target); }
  std::expected<void, DeviceError> paint(const GuiPaintBatch& batch) override;

 private:
  struct Texture {
    ComRef<ID3D11Texture2D> texture;
    ComRef<ID3D11ShaderResourceView> view;
    std::uint32_t width = 0, height = 0;
    bool point = false;
  };
  D3d11Painter() = default;
  std::expected<void, DeviceError> upload(const GuiTextureUpload& upload);
  std::expected<void, DeviceError> draw(const GuiPaintBatch& batch);

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  ComRef<ID3D11RenderTargetView> target_;
  ComRef<ID3D11VertexShader> vertex_shader_;
  ComRef<ID3D11PixelShader> pixel_shader_;
  ComRef<ID3D11InputLayout> input_layout_;
  ComRef<ID3D11BlendState> blend_;
  ComRef<ID3D11RasterizerState> rasterizer_;
  ComRef<ID3D11SamplerState> linear_;
  ComRef<ID3D11SamplerState> point_;
  ComRef<ID3D11Buffer> constants_;
  ComRef<ID3D11Buffer> vertices_;
  ComRef<ID3D11Buffer> indices_;
  std::map<GuiTextureId, Texture> textures_;
};

std::expected<ComRef<ID3D11Buffer>, DeviceError> create_buffer(ID3D11Device* device, UINT size, D3D11_USAGE usage,
                                                               UINT bind_flags);
std::expected<ComRef<ID3D11SamplerState>, DeviceError> create_sampler(ID3D11Device* device, D3D11_FILTER filter);

}  // namespace glw::win
