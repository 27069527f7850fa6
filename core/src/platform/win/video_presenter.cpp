// The viewer's surface on Windows: a device on the watched monitor's adapter with multithread
// protection (the decoder writes the planes through CUDA on it), a flip-model swap chain with
// one queued frame and its waitable object, tearing presents where the system allows them,
// the video shaders built in at build time, and the GUI painter on the same device.
#include "platform/video_presenter.hpp"

#include <d3d11_4.h>
#include <dxgi1_6.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>

#include "base/embed_file.hpp"
#include "base/log.hpp"
#include "base/letterbox.hpp"
#include "platform/win/d3d11_painter.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/d3d_plane_slot.hpp"
#include "platform/win/window_swap_chain.hpp"

// The compiled video shaders are linked into the binary. init reads them through
// GLW_EMBEDDED_SPAN.
GLW_EMBED_FILE(glw_video_vs, GLW_VIDEO_VS_PATH);
GLW_EMBED_FILE(glw_video_ps, GLW_VIDEO_PS_PATH);

namespace glw {
namespace {

using win::ComRef;

// These are the shader views of one slot's two planes. views_[i] belongs to set_->slots[i].
struct PlaneViews {
  ComRef<ID3D11ShaderResourceView> luma;
  ComRef<ID3D11ShaderResourceView> chroma;
};

class D3d11VideoPresenter final : public VideoPresenter {
 public:
  ~D3d11VideoPresenter() override {
    if (waitable_ != nullptr) CloseHandle(waitable_);
  }

  // The order matters: device, swap chain, shaders and constant buffer, then the painter, and last
  // the back-buffer view. That view hands its target to the painter, so the painter must already
  // exist. A null output selects the default device.
  std::expected<void, DeviceError> init(HWND window, const OutputInfo* output) {
    auto device = output != nullptr ? create_device_on_adapter(*output) : create_default_device();
    if (!device) return std::unexpected(device.error());
    device_ = std::move(*device);

    ComRef<ID3D11Multithread> multithread;
    HRESULT hr = device_.device->QueryInterface(__uuidof(ID3D11Multithread), reinterpret_cast<void**>(multithread.put()));
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11Multithread", hr));
    if (!multithread) return std::unexpected(com_error("ID3D11Multithread", E_POINTER));
    // This serializes calls on the device's immediate context, so work from another thread cannot
    // interleave with the drawing here.
    multithread->SetMultithreadProtected(TRUE);

    // The client size is clamped to the largest D3D11 texture dimension. width_ and height_ hold
    // the clamped size, which can be 0 for an empty client area.
    const win::ClientSize size = win::buffer_size(win::client_size(window));
    width_ = size.width;
    height_ = size.height;
    auto made_factory = win::device_factory(device_);
    if (!made_factory) return std::unexpected(made_factory.error());
    ComRef<IDXGIFactory2> factory = std::move(*made_factory);

    // Any failure in asking about tearing means no tearing.
    ComRef<IDXGIFactory5> factory5;
    if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(factory5.put()))) &&
        factory5) {
      BOOL allowed = FALSE;
      tearing_ = SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowed, sizeof allowed)) &&
                 allowed != FALSE;
    }
    // flags_ is stored because resize must pass the same flags to ResizeBuffers that the swap
    // chain was created with.
    flags_ = DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT | (tearing_ ? DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);

    DXGI_SWAP_CHAIN_DESC1 desc{};
    // The buffers are at least 1x1 even when width_ or height_ is 0.
    desc.Width = std::max<UINT>(width_, 1);
    desc.Height = std::max<UINT>(height_, 1);
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 2;
    desc.Scaling = DXGI_SCALING_STRETCH;
    desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
    desc.Flags = flags_;
    hr = factory->CreateSwapChainForHwnd(device_.device.get(), window, &desc, nullptr, nullptr, swap_chain_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateSwapChainForHwnd", hr));
    if (!swap_chain_) return std::unexpected(DeviceError::com("CreateSwapChainForHwnd", empty_windows_error()));
    // This stops Alt+Enter from switching the window to a full-screen swap chain.
    hr = factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
    if (FAILED(hr)) return std::unexpected(com_error("MakeWindowAssociation", hr));

    // One queued frame and its waitable object. Wine's swap chains lack IDXGISwapChain2: the
    // viewer then runs without the wait (the present queue stays at the system's default).
    ComRef<IDXGISwapChain2> chain2;
    hr = swap_chain_->QueryInterface(__uuidof(IDXGISwapChain2), reinterpret_cast<void**>(chain2.put()));
    if (SUCCEEDED(hr) && chain2) {
      hr = chain2->SetMaximumFrameLatency(1);
      if (FAILED(hr)) return std::unexpected(com_error("SetMaximumFrameLatency", hr));
      // The presenter owns this handle and the destructor closes it. It stays null when
      // IDXGISwapChain2 is missing, and then wait_for_frame_slot returns at once.
      waitable_ = chain2->GetFrameLatencyWaitableObject();
    } else {
      GLW_WARN("the viewer's swap chain has no frame-latency object (IDXGISwapChain2: 0x{:08X}); frames are not paced by it",
               static_cast<std::uint32_t>(hr));
    }

    const auto vs = GLW_EMBEDDED_SPAN(glw_video_vs);
    const auto ps = GLW_EMBEDDED_SPAN(glw_video_ps);
    hr = device_.device->CreateVertexShader(vs.data(), vs.size(), nullptr, vertex_shader_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateVertexShader", hr));
    hr = device_.device->CreatePixelShader(ps.data(), ps.size(), nullptr, pixel_shader_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreatePixelShader", hr));
    D3D11_SAMPLER_DESC sampler{};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
    // FLT_MAX places no upper limit on the mip levels the sampler may use.
    sampler.MaxLOD = FLT_MAX;
    hr = device_.device->CreateSamplerState(&sampler, sampler_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateSamplerState", hr));
    D3D11_BUFFER_DESC buffer{};
    // The constant buffer only gets its size here. draw_video fills it on the first draw after a
    // new slot set or a change in picture size.
    buffer.ByteWidth = sizeof(PictureConstants);
    buffer.Usage = D3D11_USAGE_DEFAULT;
    buffer.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    hr = device_.device->CreateBuffer(&buffer, nullptr, constants_.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateBuffer", hr));
    // A success HRESULT that still left one of these null is treated as a failure.
    if (!vertex_shader_ || !pixel_shader_ || !sampler_ || !constants_) {
      return std::unexpected(DeviceError::returned_nothing("shader, sampler, or buffer creation returned nothing"));
    }

    auto painter = win::D3d11Painter::create(device_.device.get(), device_.context.get());
    if (!painter) return std::unexpected(painter.error());
    painter_ = std::move(*painter);
    return create_back_buffer_view();
  }

  // GuiSurface
  std::expected<void, DeviceError> resize(std::uint32_t width, std::uint32_t height) override {
    // Past the buffers' limit the picture is drawn at the limit and stretched over the window.
    const std::optional<win::ClientSize> size = win::new_buffer_size({width_, height_}, width, height);
    // There is no work when the window is empty (for example minimized) or when the clamped size
    // is unchanged.
    if (!size) return {};
    // Every reference to the back buffer is released first: the view, the painter's target and the
    // context binding. ResizeBuffers fails while any of them remains.
    view_.reset();
    painter_->set_target({});
    device_.context->OMSetRenderTargets(0, nullptr, nullptr);
    // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the current count and format. If this
    // fails, view_ stays empty and begin_frame tries to rebuild it.
    const HRESULT hr = swap_chain_->ResizeBuffers(0, size->width, size->height, DXGI_FORMAT_UNKNOWN, flags_);
    if (FAILED(hr)) return std::unexpected(com_error("ResizeBuffers", hr));
    width_ = size->width;
    height_ = size->height;
    return create_back_buffer_view();
  }

  std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) override {
    // view_ can be empty after a failed resize. It is rebuilt here before drawing.
    if (!view_) {
      if (auto made = create_back_buffer_view(); !made) return made;
    }
    ID3D11RenderTargetView* view = view_.get();
    device_.context->OMSetRenderTargets(1, &view, nullptr);
    device_.context->ClearRenderTargetView(view, clear.data());
    return {};
  }

  GuiPainter& painter() override { return *painter_; }

  std::expected<void, DeviceError> present() override {
    // The sync interval is 0, with tearing allowed when init found support for it.
    const HRESULT hr = swap_chain_->Present(0, tearing_ ? DXGI_PRESENT_ALLOW_TEARING : 0);
    // A lost device is reported as its own error kind, carrying the device's removed reason
    // instead of Present's result.
    if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
      return std::unexpected(
          DeviceError::device_removed("Present", capture_windows_error(device_.device->GetDeviceRemovedReason())));
    }
    if (FAILED(hr)) return std::unexpected(com_error("Present", hr));
    return {};
  }

  // The window's buffer is copied out as tightly packed RGBA. The B and R bytes are swapped and
  // alpha is forced to 255.
  std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() override {
    ComRef<ID3D11Texture2D> buffer;
    const HRESULT hr = swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.put()));
    if (FAILED(hr)) return std::unexpected(com_error("GetBuffer", hr));
    auto read = read_back_texture(device_, buffer.get());
    if (!read) return std::unexpected(read.error());
    std::vector<std::uint8_t> rgba(std::size_t{width_} * height_ * 4);
    // Only the overlap of width_ x height_ and the read texture is copied; the rest stays zero.
    // With a 0-wide window, width_ is 0 while the buffer is 1 wide, so the result is empty.
    for (std::uint32_t y = 0; y < height_ && y < read->height; ++y) {
      for (std::uint32_t x = 0; x < width_ && x < read->width; ++x) {
        const std::uint8_t* from = read->bytes.data() + (std::size_t{y} * read->width + x) * 4;
        std::uint8_t* to = rgba.data() + (std::size_t{y} * width_ + x) * 4;
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
    }
    return rgba;
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }

  // VideoPresenter
  std::expected<std::shared_ptr<PlaneSlotSet>, DeviceError> create_plane_slots(std::uint32_t width,
                                                                               std::uint32_t height,
                                                                               std::uint32_t count) override {
    // Nothing is drawn from the old set even when the new one fails.
    set_.reset();
    // The old set is dropped before anything is created. A failure partway through therefore
    // leaves no slots, and draw_video draws nothing.
    views_.clear();
    plane_width_ = plane_height_ = 0;
    constants_valid_ = false;
    auto set = std::make_shared<PlaneSlotSet>();
    std::vector<PlaneViews> views;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto luma = create_plane_texture(device_, width, height, false);
      if (!luma) return std::unexpected(luma.error());
      // The chroma plane is half the size in both directions, rounded down: 1921x1081 gives
      // 960x540.
      auto chroma = create_plane_texture(device_, width / 2, height / 2, true);
      if (!chroma) return std::unexpected(chroma.error());
      PlaneViews v;
      HRESULT hr = device_.device->CreateShaderResourceView(luma->get(), nullptr, v.luma.put());
      if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView", hr));
      hr = device_.device->CreateShaderResourceView(chroma->get(), nullptr, v.chroma.put());
      if (FAILED(hr)) return std::unexpected(com_error("CreateShaderResourceView", hr));
      if (!v.luma || !v.chroma) {
        return std::unexpected(DeviceError::returned_nothing("CreateShaderResourceView returned nothing"));
      }
      views.push_back(std::move(v));
      set->slots.push_back(std::make_shared<D3dPlaneSlot>(std::move(*luma), std::move(*chroma), width, height));
    }
    // State is published only after every slot succeeded.
    views_ = std::move(views);
    set_ = set;
    plane_width_ = width;
    plane_height_ = height;
    return set;
  }

  std::expected<void, DeviceError> draw_video(std::uint8_t slot, std::uint32_t width, std::uint32_t height) override {
    // The constants are recomputed when the picture size changes, or after create_plane_slots
    // cleared constants_valid_, because they also depend on the plane size.
    if (!constants_valid_ || width != picture_width_ || height != picture_height_) {
      const PictureConstants c = picture_constants(width, height, plane_width_, plane_height_);
      device_.context->UpdateSubresource(constants_.get(), 0, nullptr, &c, 0, 0);
      picture_width_ = width;
      picture_height_ = height;
      constants_valid_ = true;
    }
    // An unknown slot or a missing view skips the draw and still reports success.
    if (slot >= views_.size() || !view_) return {};
    ID3D11RenderTargetView* view = view_.get();
    device_.context->OMSetRenderTargets(1, &view, nullptr);
    const float black[4] = {0, 0, 0, 1};
    device_.context->ClearRenderTargetView(view, black);
    // Everything outside the letterbox viewport keeps the black clear.
    const Letterbox box = letterbox(width_, height_, width, height);
    const D3D11_VIEWPORT viewport{box.x, box.y, box.width, box.height, 0, 1};
    device_.context->RSSetViewports(1, &viewport);
    device_.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    device_.context->IASetInputLayout(nullptr);
    device_.context->VSSetShader(vertex_shader_.get(), nullptr, 0);
    device_.context->PSSetShader(pixel_shader_.get(), nullptr, 0);
    ID3D11ShaderResourceView* planes[2] = {views_[slot].luma.get(), views_[slot].chroma.get()};
    device_.context->PSSetShaderResources(0, 2, planes);
    ID3D11SamplerState* sampler = sampler_.get();
    device_.context->PSSetSamplers(0, 1, &sampler);
    ID3D11Buffer* constants = constants_.get();
    device_.context->PSSetConstantBuffers(0, 1, &constants);
    // No vertex buffer or input layout is bound, so the three vertices come from the vertex shader
    // alone.
    device_.context->Draw(3, 0);
    // Unbound, so that the decoder may write the textures again.
    ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
    device_.context->PSSetShaderResources(0, 2, none);
    return {};
  }

  // The presentation mode is reported as a number: 0 for composed, 1 for overlay, 2 for none, 3
  // for any other mode, and 4 when the media statistics cannot be read.
  std::uint8_t composition_mode() override {
    ComRef<IDXGISwapChainMedia> media;
    if (FAILED(swap_chain_->QueryInterface(__uuidof(IDXGISwapChainMedia), reinterpret_cast<void**>(media.put()))) ||
        !media) {
      return 4;
    }
    DXGI_FRAME_STATISTICS_MEDIA stats{};
    if (FAILED(media->GetFrameStatisticsMedia(&stats))) return 4;
    switch (stats.CompositionMode) {
      case DXGI_FRAME_PRESENTATION_MODE_COMPOSED: return 0;
      case DXGI_FRAME_PRESENTATION_MODE_OVERLAY: return 1;
      case DXGI_FRAME_PRESENTATION_MODE_NONE: return 2;
      default: return 3;
    }
  }

  bool tearing() const override { return tearing_; }

  // The wait is alertable. A timeout or an APC returns without telling the caller which one
  // happened.
  void wait_for_frame_slot(std::uint32_t timeout_ms) override {
    if (waitable_ != nullptr) WaitForSingleObjectEx(waitable_, timeout_ms, TRUE);
  }

 private:
  // This is shared by init, resize and begin_frame. On failure view_ is left as it was.
  std::expected<void, DeviceError> create_back_buffer_view() {
    ComRef<ID3D11Texture2D> buffer;
    HRESULT hr = swap_chain_->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.put()));
    if (FAILED(hr)) return std::unexpected(com_error("GetBuffer", hr));
    if (!buffer) return std::unexpected(com_error("GetBuffer", E_POINTER));
    ComRef<ID3D11RenderTargetView> view;
    hr = device_.device->CreateRenderTargetView(buffer.get(), nullptr, view.put());
    if (FAILED(hr)) return std::unexpected(com_error("CreateRenderTargetView", hr));
    if (!view) return std::unexpected(com_error("CreateRenderTargetView", E_POINTER));
    view_ = std::move(view);
    // The overlay paints over the video without a page frame of its own: it must follow every
    // new view, never keep the one a resize released.
    painter_->set_target(view_);
    return {};
  }

  // device_ holds the device and its immediate context, which every call here draws on.
  D3dDevice device_;
  ComRef<IDXGISwapChain1> swap_chain_;
  ComRef<ID3D11RenderTargetView> view_;
  ComRef<ID3D11VertexShader> vertex_shader_;
  ComRef<ID3D11PixelShader> pixel_shader_;
  ComRef<ID3D11SamplerState> sampler_;
  ComRef<ID3D11Buffer> constants_;
  std::unique_ptr<win::D3d11Painter> painter_;
  HANDLE waitable_ = nullptr;
  UINT flags_ = 0;
  bool tearing_ = false;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // set_ keeps the slot set alive while it is drawn from. Callers receive the same shared set.
  std::shared_ptr<PlaneSlotSet> set_;
  std::vector<PlaneViews> views_;
  // plane_width_ and plane_height_ are the slot set's texture size, which feeds picture_constants.
  // They are 0 when there is no set.
  std::uint32_t plane_width_ = 0;
  std::uint32_t plane_height_ = 0;
  bool constants_valid_ = false;
  // This is the picture size last written into constants_, compared on each draw.
  std::uint32_t picture_width_ = 0;
  std::uint32_t picture_height_ = 0;
};

}  // namespace

// The window handle is cast to HWND. Any failure in init discards the partly built presenter.
std::expected<std::unique_ptr<VideoPresenter>, DeviceError> create_video_presenter(NativeWindow window,
                                                                                   const OutputInfo* output) {
  auto presenter = std::make_unique<D3d11VideoPresenter>();
  if (auto ready = presenter->init(static_cast<HWND>(window.handle), output); !ready) {
    return std::unexpected(ready.error());
  }
  return presenter;
}

}  // namespace glw
