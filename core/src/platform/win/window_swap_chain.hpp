#pragma once
// The flip-model swap chain of a program window's client area, with a render-target view of
// its back buffer, following the window's size.
#include <d3d11.h>
#include <dxgi1_2.h>
#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw::win {

struct WindowSwapChain {
  ComRef<IDXGISwapChain1> swap_chain;
  ComRef<ID3D11RenderTargetView> view;  // none while being replaced
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The DXGI factory that made the device's adapter: swap chains for its windows come from it.
std::expected<ComRef<IDXGIFactory2>, DeviceError> device_factory(const D3dDevice& device);
// The window's client size in pixels; 0 x 0 when it cannot be read.
struct ClientSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ClientSize client_size(HWND window);
// A swap chain's buffers are 2D textures: on the feature levels the program's devices are made
// with (11_0 and 11_1) a side may not pass 16384, and ResizeBuffers fails past it. A larger
// client area gets buffers of the limit, which the flip model stretches over the window.
ClientSize buffer_size(ClientSize client);
// The buffers' size for a client area of `width` x `height` when it differs from `current`;
// nothing for a zero side (minimised) or the current size (once held to the limit).
std::optional<ClientSize> new_buffer_size(ClientSize current, std::uint32_t width, std::uint32_t height);

// The recorded size is the buffers' (at most the limit a side).
std::expected<WindowSwapChain, DeviceError> create_window_swap_chain(const D3dDevice& device, HWND window);
// A zero side (minimised) or the recorded size (once held to the limit) makes no Direct3D call.
std::expected<void, DeviceError> resize_window_swap_chain(WindowSwapChain& chain, const D3dDevice& device,
                                                          std::uint32_t width, std::uint32_t height);
std::expected<void, DeviceError> create_back_buffer_view(WindowSwapChain& chain, const D3dDevice& device);

}  // namespace glw::win
