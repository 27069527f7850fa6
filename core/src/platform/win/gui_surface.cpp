/*
 * Implements create_gui_surface on Windows: it makes a default Direct3D 11 device, a swap chain
 * for the window's HWND and a D3d11Painter on that device, and wraps all three in D3d11Surface.
 * Each frame calls begin_frame, then paints through painter(), then calls present. begin_frame
 * binds and clears the back-buffer view and hands it to the painter. resize drops the painter's
 * view before the buffers change size, and begin_frame recreates the view when the chain has none.
 */
#include "platform/gui_surface.hpp"

#include "platform/win/d3d11_painter.hpp"
#include "platform/win/d3d_device.hpp"
#include "platform/win/window_swap_chain.hpp"

namespace glw {
namespace {

// The Windows surface: the window's own Direct3D 11 device, flip-model swap chain and painter.
class D3d11Surface final : public GuiSurface {
 public:
  D3d11Surface(D3dDevice device, win::WindowSwapChain chain, std::unique_ptr<win::D3d11Painter> painter)
      : device_(std::move(device)), chain_(std::move(chain)), painter_(std::move(painter)) {}

  std::expected<void, DeviceError> resize(std::uint32_t width, std::uint32_t height) override {
    // The painter's reference to the old view would keep the buffers from resizing.
    if (win::new_buffer_size({chain_.width, chain_.height}, width, height)) painter_->set_target({});
    // Called even when the size is unchanged; whether anything is rebuilt is left to
    // resize_window_swap_chain.
    return win::resize_window_swap_chain(chain_, device_, width, height);
  }

  std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) override {
    // With no view, one is created from the back buffer first; a failure is returned before
    // anything is bound.
    if (!chain_.view) {
      if (auto view = win::create_back_buffer_view(chain_, device_); !view) return view;
    }
    ID3D11RenderTargetView* view = chain_.view.get();
    // Only one render target is bound and no depth-stencil view.
    device_.context->OMSetRenderTargets(1, &view, nullptr);
    device_.context->ClearRenderTargetView(view, clear.data());
    // The painter gets the same view that was just bound and cleared, so its draws land in this
    // frame's back buffer.
    painter_->set_target(chain_.view);
    return {};
  }

  GuiPainter& painter() override { return *painter_; }

  std::expected<void, DeviceError> present() override {
    // Sync interval 1 waits for a vertical blank, so presenting paces frames to the display
    // refresh.
    const HRESULT hr = chain_.swap_chain->Present(1, 0);
    if (FAILED(hr)) return std::unexpected(com_error("Present", hr));
    return {};
  }

  std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() override {
    win::ComRef<ID3D11Texture2D> buffer;
    const HRESULT hr =
        chain_.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.put()));
    if (FAILED(hr)) return std::unexpected(com_error("GetBuffer", hr));
    // The rows of read are indexed as width times 4 bytes each, with no separate pitch.
    auto read = read_back_texture(device_, buffer.get());
    if (!read) return std::unexpected(read.error());
    // BGRA to RGBA, opaque; the buffer may be larger than the recorded size (1 x 1 at 0 x 0).
    std::vector<std::uint8_t> rgba(std::size_t{chain_.width} * chain_.height * 4);
    // Both loops stop at the smaller of the two sizes, and pixels outside the read buffer stay
    // zero. A recorded size of 0 x 0 gives an empty vector even though the buffer is 1 x 1.
    for (std::uint32_t y = 0; y < chain_.height && y < read->height; ++y) {
      for (std::uint32_t x = 0; x < chain_.width && x < read->width; ++x) {
        const std::uint8_t* from = read->bytes.data() + (std::size_t{y} * read->width + x) * 4;
        std::uint8_t* to = rgba.data() + (std::size_t{y} * chain_.width + x) * 4;
        // Bytes 0 and 2 swap, turning B, G, R into R, G, B, and alpha is forced to 255.
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
      }
    }
    return rgba;
  }

  std::uint32_t width() const override { return chain_.width; }
  std::uint32_t height() const override { return chain_.height; }

 private:
  D3dDevice device_;
  win::WindowSwapChain chain_;
  std::unique_ptr<win::D3d11Painter> painter_;
};

}  // namespace

std::expected<std::unique_ptr<GuiSurface>, DeviceError> create_gui_surface(NativeWindow window) {
  auto device = create_default_device();
  if (!device) return std::unexpected(device.error());
  auto chain = win::create_window_swap_chain(*device, static_cast<HWND>(window.handle));
  if (!chain) return std::unexpected(chain.error());
  // The painter gets raw pointers; the objects stay owned by the device, which moves into the
  // surface on the next line.
  auto painter = win::D3d11Painter::create(device->device.get(), device->context.get());
  if (!painter) return std::unexpected(painter.error());
  return std::make_unique<D3d11Surface>(std::move(*device), std::move(*chain), std::move(*painter));
}

}  // namespace glw
