/*
 * Creates and resizes a flip-model swap chain for a window on an existing D3D11 device. The swap
 * chain comes from the DXGI factory that owns the device's adapter. Sizes follow the client area
 * and are clamped to the largest texture dimension. create_back_buffer_view must run again after
 * each ResizeBuffers, because the old view is released first.
 */
#include "platform/win/window_swap_chain.hpp"

#include <algorithm>

namespace glw::win {

// The new view replaces chain.view. On failure chain.view is left unchanged.
std::expected<void, DeviceError> create_back_buffer_view(WindowSwapChain& chain, const D3dDevice& device) {
  ComRef<ID3D11Texture2D> buffer;
  HRESULT hr = chain.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.put()));
  if (FAILED(hr)) return std::unexpected(com_error("GetBuffer", hr));
  if (!buffer) return std::unexpected(DeviceError::com("GetBuffer", empty_windows_error()));
  ComRef<ID3D11RenderTargetView> view;
  hr = device.device->CreateRenderTargetView(buffer.get(), nullptr, view.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateRenderTargetView", hr));
  chain.view = std::move(view);
  return {};
}

// The path runs from the device to its IDXGIDevice, to the adapter, to that adapter's parent
// factory. A swap chain created from another factory would not match the device.
std::expected<ComRef<IDXGIFactory2>, DeviceError> device_factory(const D3dDevice& device) {
  ComRef<IDXGIDevice> dxgi_device;
  HRESULT hr = device.device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi_device.put()));
  if (FAILED(hr)) return std::unexpected(com_error("IDXGIDevice", hr));
  if (!dxgi_device) return std::unexpected(com_error("IDXGIDevice", E_POINTER));
  ComRef<IDXGIAdapter> adapter;
  hr = dxgi_device->GetAdapter(adapter.put());
  if (FAILED(hr)) return std::unexpected(com_error("GetAdapter", hr));
  if (!adapter) return std::unexpected(DeviceError::com("GetAdapter", empty_windows_error()));
  ComRef<IDXGIFactory2> factory;
  hr = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return std::unexpected(com_error("GetParent", hr));
  if (!factory) return std::unexpected(DeviceError::com("GetParent", empty_windows_error()));
  return factory;
}

ClientSize client_size(HWND window) {
  RECT rect{};
  // A negative width or height is clamped to 0.
  GetClientRect(window, &rect);  // a failure leaves it empty
  return {static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
          static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))};
}

ClientSize buffer_size(ClientSize client) {
  // With D3D11's limit of 16384, a 20000x900 client gives a 16384x900 buffer.
  constexpr std::uint32_t limit = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  return {std::min(client.width, limit), std::min(client.height, limit)};
}

std::optional<ClientSize> new_buffer_size(ClientSize current, std::uint32_t width, std::uint32_t height) {
  // A zero width or height, as when minimized, means no resize. So does a clamped size equal to
  // the current one, such as 1920x1080 to 1920x1080.
  if (width == 0 || height == 0) return std::nullopt;
  const ClientSize size = buffer_size({width, height});
  if (size.width == current.width && size.height == current.height) return std::nullopt;
  return size;
}

std::expected<WindowSwapChain, DeviceError> create_window_swap_chain(const D3dDevice& device, HWND window) {
  const ClientSize size = buffer_size(client_size(window));
  auto made_factory = device_factory(device);
  if (!made_factory) return std::unexpected(made_factory.error());
  ComRef<IDXGIFactory2> factory = std::move(*made_factory);

  DXGI_SWAP_CHAIN_DESC1 desc{};
  // The buffers are at least 1x1, while chain.width and chain.height keep the real clamped size,
  // possibly 0.
  desc.Width = std::max<UINT>(size.width, 1);
  desc.Height = std::max<UINT>(size.height, 1);
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.Stereo = FALSE;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
  WindowSwapChain chain;
  HRESULT hr = factory->CreateSwapChainForHwnd(device.device.get(), window, &desc, nullptr, nullptr, chain.swap_chain.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateSwapChainForHwnd", hr));
  if (!chain.swap_chain) return std::unexpected(DeviceError::com("CreateSwapChainForHwnd", empty_windows_error()));
  // Alt+Enter must not turn the window into a full-screen swap chain.
  hr = factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER);
  if (FAILED(hr)) return std::unexpected(com_error("MakeWindowAssociation", hr));
  // The view is made before the size is recorded, so a failure returns no chain.
  if (auto view = create_back_buffer_view(chain, device); !view) return std::unexpected(view.error());
  chain.width = size.width;
  chain.height = size.height;
  return chain;
}

std::expected<void, DeviceError> resize_window_swap_chain(WindowSwapChain& chain, const D3dDevice& device,
                                                          std::uint32_t width, std::uint32_t height) {
  const std::optional<ClientSize> size = new_buffer_size({chain.width, chain.height}, width, height);
  if (!size) return {};
  // The view is released and unbound first, because ResizeBuffers fails while references to the
  // back buffer remain.
  chain.view.reset();
  device.context->OMSetRenderTargets(0, nullptr, nullptr);
  // The flags are 0, matching creation, which sets none.
  const HRESULT hr = chain.swap_chain->ResizeBuffers(0, size->width, size->height, DXGI_FORMAT_UNKNOWN, 0);
  if (FAILED(hr)) return std::unexpected(com_error("ResizeBuffers", hr));
  chain.width = size->width;
  chain.height = size->height;
  return create_back_buffer_view(chain, device);
}

}  // namespace glw::win
