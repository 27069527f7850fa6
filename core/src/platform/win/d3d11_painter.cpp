/*
 * Draws GUI paint batches with Direct3D 11 on a device and context that the caller owns. create
 * builds every pipeline object once: the shaders, with a fallback to compiling them from source,
 * then the input layout, blend and rasterizer states, two samplers and three buffers. paint runs
 * in a fixed order: texture uploads first, then the draws into the current target, and frees last.
 * Textures live in a map keyed by GUI texture id, and draw calls pick theirs from it.
 */
#include "platform/win/d3d11_painter.hpp"

#include <cfloat>
#include <cstring>

#include "base/log.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/gui_shaders.hpp"

namespace glw::win {
namespace {

// For a create call that reported success but gave back no object, so there is no Windows error
// code to keep.
DeviceError nothing(const char* what) { return DeviceError::com(what, empty_windows_error()); }

// Direct3D 11 constant buffers are sized in multiples of 16 bytes, so the two unused floats pad
// the screen size to one full register.
struct Screen {
  float width, height, unused0, unused1;
};
static_assert(sizeof(Screen) == 16);

// The built-in bytecode first; a refused blob is compiled once from source with the system's
// compiler and tried again.
template <class Shader, class Create>
HRESULT create_shader(std::span<const std::uint8_t> blob, const char* entry, const char* profile, Create create,
                      ComRef<Shader>& out, std::vector<std::uint8_t>& used) {
  // `used` ends up holding the bytecode that made the shader, because the input layout must be
  // checked against that exact code.
  used.assign(blob.begin(), blob.end());
  HRESULT hr = create(used, out);
  if (SUCCEEDED(hr)) return hr;
  GLW_WARN("painter: the built-in {} shader was refused (0x{:08X})", entry, static_cast<std::uint32_t>(hr));
  std::vector<std::uint8_t> compiled = compile_gui_shader(entry, profile);
  // When compiling fails too, the caller gets the HRESULT of the refused built-in blob.
  if (compiled.empty()) return hr;
  used = std::move(compiled);
  return create(used, out);
}

}  // namespace

std::expected<ComRef<ID3D11Buffer>, DeviceError> create_buffer(ID3D11Device* device, UINT size, D3D11_USAGE usage,
                                                               UINT bind_flags) {
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = size;
  desc.Usage = usage;
  desc.BindFlags = bind_flags;
  // Only dynamic buffers are mapped for writing; default ones are filled with UpdateSubresource.
  desc.CPUAccessFlags = usage == D3D11_USAGE_DYNAMIC ? D3D11_CPU_ACCESS_WRITE : 0;
  ComRef<ID3D11Buffer> buffer;
  const HRESULT hr = device->CreateBuffer(&desc, nullptr, buffer.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateBuffer (painter)", hr));
  if (!buffer) return std::unexpected(nothing("CreateBuffer (painter) returned nothing"));
  return buffer;
}

std::expected<ComRef<ID3D11SamplerState>, DeviceError> create_sampler(ID3D11Device* device, D3D11_FILTER filter) {
  D3D11_SAMPLER_DESC desc{};
  desc.Filter = filter;
  desc.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  desc.MipLODBias = 0;
  desc.MaxAnisotropy = 0;
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  desc.MinLOD = 0;
  // No upper clamp on the mip level; the textures made here have a single level anyway.
  desc.MaxLOD = FLT_MAX;
  ComRef<ID3D11SamplerState> sampler;
  const HRESULT hr = device->CreateSamplerState(&desc, sampler.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateSamplerState (painter)", hr));
  if (!sampler) return std::unexpected(nothing("CreateSamplerState (painter) returned nothing"));
  return sampler;
}

std::expected<std::unique_ptr<D3d11Painter>, DeviceError> D3d11Painter::create(ID3D11Device* device,
                                                                               ID3D11DeviceContext* context) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<D3d11Painter> p(new D3d11Painter());
  // Device and context are raw pointers and the painter takes no reference to them, so the caller
  // has to keep both alive for as long as the painter.
  p->device_ = device;
  p->context_ = context;
  std::vector<std::uint8_t> vs_code;
  std::vector<std::uint8_t> ps_code;
  HRESULT hr = create_shader(
      gui_vertex_shader(), "vs_main", "vs_5_0",
      [&](const std::vector<std::uint8_t>& code, ComRef<ID3D11VertexShader>& out) {
        return device->CreateVertexShader(code.data(), code.size(), nullptr, out.put());
      },
      p->vertex_shader_, vs_code);
  if (FAILED(hr)) return std::unexpected(com_error("CreateVertexShader (painter)", hr));
  hr = create_shader(
      gui_pixel_shader(), "ps_main", "ps_5_0",
      [&](const std::vector<std::uint8_t>& code, ComRef<ID3D11PixelShader>& out) {
        return device->CreatePixelShader(code.data(), code.size(), nullptr, out.put());
      },
      p->pixel_shader_, ps_code);
  if (FAILED(hr)) return std::unexpected(com_error("CreatePixelShader (painter)", hr));

  // Offsets 0, 8 and 16 have to match the layout of GuiVertex: two floats of position, two floats
  // of texture coordinate, then four colour bytes.
  const D3D11_INPUT_ELEMENT_DESC layout[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  // Validated against vs_code, the bytecode that made the vertex shader, whether built-in or
  // compiled.
  hr = device->CreateInputLayout(layout, 3, vs_code.data(), vs_code.size(), p->input_layout_.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateInputLayout (painter)", hr));

  D3D11_BLEND_DESC blend{};
  blend.AlphaToCoverageEnable = FALSE;
  blend.IndependentBlendEnable = FALSE;
  for (auto& target : blend.RenderTarget) {
    target.BlendEnable = TRUE;
    // ImGui's colours are straight, not premultiplied: weigh the source by its alpha, or
    // glyph quads would cover the background as solid boxes.
    target.SrcBlend = D3D11_BLEND_SRC_ALPHA;
    target.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
    target.BlendOp = D3D11_BLEND_OP_ADD;
    // Output alpha is source × (1 − destination) + destination; for example, a source of 0.5 over
    // a destination of 0.5 gives 0.75, so the stored alpha only grows.
    target.SrcBlendAlpha = D3D11_BLEND_INV_DEST_ALPHA;
    target.DestBlendAlpha = D3D11_BLEND_ONE;
    target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  }
  hr = device->CreateBlendState(&blend, p->blend_.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateBlendState (painter)", hr));

  D3D11_RASTERIZER_DESC raster{};
  raster.FillMode = D3D11_FILL_SOLID;
  raster.CullMode = D3D11_CULL_NONE;
  raster.FrontCounterClockwise = FALSE;
  raster.DepthClipEnable = TRUE;
  // Without ScissorEnable, the per-call rectangles set in draw would be ignored.
  raster.ScissorEnable = TRUE;
  hr = device->CreateRasterizerState(&raster, p->rasterizer_.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateRasterizerState (painter)", hr));
  // Each create above returned on failure, so this catches only calls that succeeded yet gave back
  // null.
  if (!p->vertex_shader_ || !p->pixel_shader_ || !p->input_layout_ || !p->blend_ || !p->rasterizer_) {
    return std::unexpected(nothing("painter: a create call returned nothing"));
  }

  auto linear = create_sampler(device, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
  if (!linear) return std::unexpected(linear.error());
  p->linear_ = std::move(*linear);
  auto point = create_sampler(device, D3D11_FILTER_MIN_MAG_MIP_POINT);
  if (!point) return std::unexpected(point.error());
  p->point_ = std::move(*point);

  // Default usage, because draw rewrites it with UpdateSubresource rather than Map.
  auto constants = create_buffer(device, sizeof(Screen), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER);
  if (!constants) return std::unexpected(constants.error());
  p->constants_ = std::move(*constants);
  // Fixed capacity: draw copies each batch into these buffers whole, so a batch has to fit in
  // GUI_MAX_VERTICES vertices and GUI_MAX_INDICES indices.
  auto vertices = create_buffer(device, static_cast<UINT>(GUI_MAX_VERTICES * sizeof(GuiVertex)), D3D11_USAGE_DYNAMIC,
                                D3D11_BIND_VERTEX_BUFFER);
  if (!vertices) return std::unexpected(vertices.error());
  p->vertices_ = std::move(*vertices);
  auto indices = create_buffer(device, static_cast<UINT>(GUI_MAX_INDICES * sizeof(std::uint32_t)), D3D11_USAGE_DYNAMIC,
                               D3D11_BIND_INDEX_BUFFER);
  if (!indices) return std::unexpected(indices.error());
  p->indices_ = std::move(*indices);
  return p;
}

std::expected<void, DeviceError> D3d11Painter::upload(const GuiTextureUpload& upload) {
  // A partial update only writes into a texture that already exists; an unknown id is skipped
  // without an error.
  if (!upload.whole) {
    const auto it = textures_.find(upload.id);
    if (it == textures_.end()) return {};
    // For example, x 10, y 5, width 4, height 2 gives the box 10..14 by 5..7, with a row pitch of
    // 16 bytes of RGBA.
    const D3D11_BOX box{upload.x, upload.y, 0, upload.x + upload.width, upload.y + upload.height, 1};
    context_->UpdateSubresource(it->second.texture.get(), 0, &box, upload.rgba.data(), upload.width * 4, 0);
    return {};
  }
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = upload.width;
  desc.Height = upload.height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  const D3D11_SUBRESOURCE_DATA data{upload.rgba.data(), upload.width * 4, 0};
  Texture texture;
  texture.width = upload.width;
  texture.height = upload.height;
  texture.point = upload.filter == TextureFilter::Nearest;
  HRESULT hr = device_->CreateTexture2D(&desc, &data, texture.texture.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D (painter)", hr));
  if (!texture.texture) return std::unexpected(nothing("CreateTexture2D (painter) returned nothing"));
  hr = device_->CreateShaderResourceView(texture.texture.get(), nullptr, texture.view.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView (painter)", hr));
  if (!texture.view) return std::unexpected(nothing("CreateShaderResourceView (painter) returned nothing"));
  // An existing texture with the same id is replaced, and its COM references are released.
  textures_[upload.id] = std::move(texture);
  return {};
}

std::expected<void, DeviceError> D3d11Painter::draw(const GuiPaintBatch& batch) {
  D3D11_MAPPED_SUBRESOURCE vertex_map{};
  // WRITE_DISCARD hands out fresh memory, so the GPU can still be reading the previous batch while
  // this one is written.
  HRESULT hr = context_->Map(vertices_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &vertex_map);
  if (FAILED(hr)) return std::unexpected(com_error("Map (painter vertex buffer)", hr));
  D3D11_MAPPED_SUBRESOURCE index_map{};
  hr = context_->Map(indices_.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &index_map);
  // The vertex buffer is already mapped, so it is unmapped before returning.
  if (FAILED(hr)) {
    context_->Unmap(vertices_.get(), 0);
    return std::unexpected(com_error("Map (painter index buffer)", hr));
  }
  std::memcpy(vertex_map.pData, batch.vertices.data(), batch.vertices.size_bytes());
  std::memcpy(index_map.pData, batch.indices.data(), batch.indices.size_bytes());
  context_->Unmap(vertices_.get(), 0);
  context_->Unmap(indices_.get(), 0);

  const Screen screen{batch.screen_width, batch.screen_height, 0, 0};
  context_->UpdateSubresource(constants_.get(), 0, nullptr, &screen, 0, 0);
  ID3D11RenderTargetView* target = target_.get();
  context_->OMSetRenderTargets(1, &target, nullptr);
  // The blend state uses no blend-factor operand, so these values have no effect; the mask enables
  // every sample.
  const float factor[4] = {0, 0, 0, 0};
  context_->OMSetBlendState(blend_.get(), factor, 0xFFFFFFFF);
  const D3D11_VIEWPORT viewport{0, 0, static_cast<float>(batch.width), static_cast<float>(batch.height), 0, 1};
  context_->RSSetViewports(1, &viewport);
  context_->RSSetState(rasterizer_.get());
  context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->IASetInputLayout(input_layout_.get());
  ID3D11Buffer* vertex_buffer = vertices_.get();
  const UINT stride = sizeof(GuiVertex);
  const UINT offset = 0;
  context_->IASetVertexBuffers(0, 1, &vertex_buffer, &stride, &offset);
  context_->IASetIndexBuffer(indices_.get(), DXGI_FORMAT_R32_UINT, 0);
  context_->VSSetShader(vertex_shader_.get(), nullptr, 0);
  ID3D11Buffer* constant_buffer = constants_.get();
  context_->VSSetConstantBuffers(0, 1, &constant_buffer);
  context_->PSSetShader(pixel_shader_.get(), nullptr, 0);

  for (const GuiDrawCall& call : batch.draws) {
    const auto it = textures_.find(call.texture);
    // A draw call whose texture is not known is skipped; the rest of the batch still draws.
    if (it == textures_.end()) continue;
    ID3D11ShaderResourceView* view = it->second.view.get();
    // Textures uploaded with the Nearest filter sample with the point sampler, and all others with
    // the linear one.
    ID3D11SamplerState* sampler = it->second.point ? point_.get() : linear_.get();
    context_->PSSetShaderResources(0, 1, &view);
    context_->PSSetSamplers(0, 1, &sampler);
    const D3D11_RECT scissor{call.left, call.top, call.right, call.bottom};
    context_->RSSetScissorRects(1, &scissor);
    context_->DrawIndexed(call.index_count, call.first_index, call.base_vertex);
  }
  // Unbinds the texture and resets the states on the shared context, so the next user of the
  // context does not inherit them.
  ID3D11ShaderResourceView* none = nullptr;
  context_->PSSetShaderResources(0, 1, &none);
  context_->RSSetState(nullptr);
  context_->OMSetBlendState(nullptr, factor, 0xFFFFFFFF);
  context_->IASetInputLayout(nullptr);
  return {};
}

std::expected<void, DeviceError> D3d11Painter::paint(const GuiPaintBatch& batch) {
  for (const GuiTextureUpload& u : batch.uploads) {
    // The first failed upload ends the paint, and the draws and frees of this batch are skipped.
    if (auto done = upload(u); !done) return done;
  }
  // Without a target, for example while the owner resizes its buffers, uploads and frees still run
  // but nothing is drawn.
  if (!batch.draws.empty() && target_) {
    if (auto drawn = draw(batch); !drawn) return drawn;
  }
  // Frees come after the draw, so a texture that this batch both uses and frees is still drawn.
  for (GuiTextureId id : batch.frees) textures_.erase(id);
  return {};
}

}  // namespace glw::win
