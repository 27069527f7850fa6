/*
 * Builds and runs a GPU pass that turns the desktop copy plus the pointer into the Y and UV planes
 * of an encoder input. create makes the three shaders from the embedded blobs, the constant buffer
 * and the two 256 x 256 pointer textures. set_desktop and set_cursor only change the stored state.
 * run uploads the constants, draws the luma target and then the chroma target, and unbinds
 * everything. set_desktop must come before run, because run draws nothing while desktop_ is null.
 * plane_target makes the render target views that run draws into.
 */
#include "platform/win/prep_pass.hpp"

#include <algorithm>
#include <limits>

#include "base/embed_file.hpp"

GLW_EMBED_FILE(glw_prep_vs, GLW_PREP_VS_PATH);
GLW_EMBED_FILE(glw_prep_ps_y, GLW_PREP_PS_Y_PATH);
GLW_EMBED_FILE(glw_prep_ps_uv, GLW_PREP_PS_UV_PATH);

namespace glw::win {

namespace {

// Clamps instead of wrapping. For example, 3000000000 becomes 2147483647 rather than a negative
// size.
std::int32_t capped(std::uint32_t v) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// A failed HRESULT is reported first; a call that succeeds but leaves the object null gets its own
// error.
std::expected<void, DeviceError> checked(HRESULT hr, const char* call, bool made) {
  if (FAILED(hr)) return std::unexpected(com_error(call, hr));
  if (!made) return std::unexpected(DeviceError::returned_nothing("prep pass creation returned nothing"));
  return {};
}

// Makes one RGBA8 pointer plane and its shader view, writing both into the caller's references.
std::expected<void, DeviceError> cursor_texture(const D3dDevice& device, ComRef<ID3D11Texture2D>& texture,
                                                ComRef<ID3D11ShaderResourceView>& view) {
  auto made = create_texture_2d(device, PREP_CURSOR_SIZE, PREP_CURSOR_SIZE, DXGI_FORMAT_R8G8B8A8_UNORM,
                                D3D11_BIND_SHADER_RESOURCE);
  if (!made) return std::unexpected(made.error());
  texture = std::move(*made);
  const HRESULT hr = device.device->CreateShaderResourceView(texture.get(), nullptr, view.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView", hr));
  if (!view) return std::unexpected(DeviceError::returned_nothing("CreateShaderResourceView returned nothing"));
  return {};
}

}  // namespace

std::expected<GpuPrepPass, DeviceError> GpuPrepPass::create(const D3dDevice& device, std::uint32_t width,
                                                            std::uint32_t height, std::uint8_t rotation) {
  GpuPrepPass pass;
  pass.device_ = device;
  pass.width_ = width;
  pass.height_ = height;
  const auto vs = GLW_EMBEDDED_SPAN(glw_prep_vs);
  const auto ps_y = GLW_EMBEDDED_SPAN(glw_prep_ps_y);
  const auto ps_uv = GLW_EMBEDDED_SPAN(glw_prep_ps_uv);
  ID3D11Device* d = device.device.get();
  HRESULT hr = d->CreateVertexShader(vs.data(), vs.size(), nullptr, pass.vs_.put());
  // Each early return drops the partly built pass.
  if (auto ok = checked(hr, "CreateVertexShader", static_cast<bool>(pass.vs_)); !ok) return std::unexpected(ok.error());
  hr = d->CreatePixelShader(ps_y.data(), ps_y.size(), nullptr, pass.ps_y_.put());
  if (auto ok = checked(hr, "CreatePixelShader", static_cast<bool>(pass.ps_y_)); !ok) return std::unexpected(ok.error());
  hr = d->CreatePixelShader(ps_uv.data(), ps_uv.size(), nullptr, pass.ps_uv_.put());
  if (auto ok = checked(hr, "CreatePixelShader", static_cast<bool>(pass.ps_uv_)); !ok) return std::unexpected(ok.error());
  D3D11_BUFFER_DESC cb{};
  cb.ByteWidth = sizeof(PrepConstants);
  // DEFAULT usage is enough because run refills the buffer with UpdateSubresource rather than
  // mapping it.
  cb.Usage = D3D11_USAGE_DEFAULT;
  cb.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  hr = d->CreateBuffer(&cb, nullptr, pass.constants_buffer_.put());
  if (auto ok = checked(hr, "CreateBuffer", static_cast<bool>(pass.constants_buffer_)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = cursor_texture(device, pass.blend_, pass.blend_view_); !ok) return std::unexpected(ok.error());
  if (auto ok = cursor_texture(device, pass.invert_, pass.invert_view_); !ok) return std::unexpected(ok.error());
  // Sizes above INT32_MAX are clamped before they reach the signed shader constants.
  pass.constants_.out_size[0] = capped(width);
  pass.constants_.out_size[1] = capped(height);
  // Only the low two bits are kept, so the rotation stays 0 to 3; for example, 5 becomes 1.
  pass.constants_.rotation = rotation & 3;
  pass.constants_.white = 1.0f;
  return pass;
}

void GpuPrepPass::set_desktop(ID3D11ShaderResourceView* desktop, bool hdr, float white) {
  desktop_ = desktop;
  constants_.hdr = hdr ? 1 : 0;
  // A white level that is zero, negative or NaN fails the test and falls back to 1.0.
  constants_.white = white > 0.0f ? white : 1.0f;
}

void GpuPrepPass::set_cursor(std::span<const std::uint8_t> blend, std::span<const std::uint8_t> invert,
                             std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t plane_bytes = std::size_t{PREP_CURSOR_SIZE} * PREP_CURSOR_SIZE * 4;
  // Spans that are too short are ignored, which keeps the previous pointer image and size.
  if (blend.size() < plane_bytes || invert.size() < plane_bytes) return;
  // Each row is 256 pixels of 4 bytes, so the row pitch is 1024.
  device_.context->UpdateSubresource(blend_.get(), 0, nullptr, blend.data(), PREP_CURSOR_SIZE * 4, 0);
  device_.context->UpdateSubresource(invert_.get(), 0, nullptr, invert.data(), PREP_CURSOR_SIZE * 4, 0);
  // Only the used part is recorded, clamped to the plane. For example, 300 x 40 becomes 256 x 40.
  cursor_width_ = std::min(width, PREP_CURSOR_SIZE);
  cursor_height_ = std::min(height, PREP_CURSOR_SIZE);
}

void GpuPrepPass::run(ID3D11RenderTargetView* luma, ID3D11RenderTargetView* chroma, const PrepPointer& pointer) {
  if (desktop_ == nullptr || luma == nullptr || chroma == nullptr) return;
  // The pointer is composited only when it is visible and a shape with a nonzero size has been
  // set.
  const bool cursor = pointer.visible && cursor_width_ != 0 && cursor_height_ != 0;
  constants_.cursor_on = cursor ? 1 : 0;
  constants_.cursor_pos[0] = pointer.visible ? pointer.x : 0;
  constants_.cursor_pos[1] = pointer.visible ? pointer.y : 0;
  constants_.cursor_size[0] = capped(cursor_width_);
  constants_.cursor_size[1] = capped(cursor_height_);
  ID3D11DeviceContext* c = device_.context.get();
  // The whole struct is uploaded on every run, so changes from set_desktop and set_cursor take
  // effect here.
  c->UpdateSubresource(constants_buffer_.get(), 0, nullptr, &constants_, 0, 0);
  c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // There is no input layout or vertex buffer; the three vertices of Draw(3, 0) carry only their
  // ids.
  c->IASetInputLayout(nullptr);
  c->VSSetShader(vs_.get(), nullptr, 0);
  // Slots 0 to 2 are the desktop, the blend plane and the invert plane; the pixel shaders'
  // registers must follow this order.
  ID3D11ShaderResourceView* views[3] = {desktop_, blend_view_.get(), invert_view_.get()};
  c->PSSetShaderResources(0, 3, views);
  ID3D11Buffer* buffers[1] = {constants_buffer_.get()};
  c->PSSetConstantBuffers(0, 1, buffers);

  auto draw = [&](ID3D11RenderTargetView* target, std::uint32_t w, std::uint32_t h, ID3D11PixelShader* shader) {
    // The viewport size is clamped to 65535 in each direction.
    D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(std::min<std::uint32_t>(w, 65535)),
                            static_cast<float>(std::min<std::uint32_t>(h, 65535)), 0.0f, 1.0f};
    c->OMSetRenderTargets(1, &target, nullptr);
    c->RSSetViewports(1, &viewport);
    c->PSSetShader(shader, nullptr, 0);
    c->Draw(3, 0);
  };
  // The targets are the even size covering the output; the extra column or row repeats the edge.
  const std::uint32_t w = width_ + (width_ & 1u), h = height_ + (height_ & 1u);
  // For example, a 1919 x 1081 output draws luma at 1920 x 1082.
  draw(luma, w, h, ps_y_.get());
  // The chroma plane is half the even size in each direction, for example 960 x 541 for that
  // output.
  draw(chroma, w / 2, h / 2, ps_uv_.get());

  // Unbinding the target and the views leaves the encoder input and the desktop copy free of
  // pipeline bindings for whoever uses them next.
  ID3D11RenderTargetView* none = nullptr;
  c->OMSetRenderTargets(1, &none, nullptr);
  ID3D11ShaderResourceView* no_views[3] = {nullptr, nullptr, nullptr};
  c->PSSetShaderResources(0, 3, no_views);
}

// The format chooses which plane the view covers. A failure is reported as a render-target-view
// error for an NV12 plane.
std::expected<ComRef<ID3D11RenderTargetView>, DeviceError> plane_target(const D3dDevice& device,
                                                                       ID3D11Texture2D* texture, DXGI_FORMAT format) {
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  desc.Format = format;
  desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  desc.Texture2D.MipSlice = 0;
  ComRef<ID3D11RenderTargetView> view;
  const HRESULT hr = device.device->CreateRenderTargetView(texture, &desc, view.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateRenderTargetView (NV12 plane)", hr));
  if (!view) return std::unexpected(DeviceError::returned_nothing("CreateRenderTargetView returned nothing"));
  return view;
}

}  // namespace glw::win
