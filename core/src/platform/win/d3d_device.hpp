#pragma once
// The program's thin layer over Direct3D 11: devices (default, or on a monitor's adapter),
// textures (any format, or the one- and two-channel planes), and read-back of a texture to the CPU.
#include <d3d11.h>
#include <dxgi1_6.h>

#include <cstdint>
#include <expected>

#include "platform/gpu_error.hpp"
#include "platform/outputs.hpp"
#include "platform/read_back.hpp"
#include "platform/win/com_ref.hpp"

namespace glw {

struct PlatformOutput {
  win::ComRef<IDXGIAdapter1> adapter;
  win::ComRef<IDXGIOutput> output;
};

struct D3dDevice {
  win::ComRef<ID3D11Device> device;
  win::ComRef<ID3D11DeviceContext> context;
};

std::expected<D3dDevice, DeviceError> create_default_device();
std::expected<D3dDevice, DeviceError> create_device_on_adapter(const OutputInfo& output);
// One texture of one mip level and one sample, default usage; `initial` fills it when given.
std::expected<win::ComRef<ID3D11Texture2D>, DeviceError> create_texture_2d(
    const D3dDevice& device, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format, UINT bind_flags,
    const D3D11_SUBRESOURCE_DATA* initial = nullptr);
std::expected<win::ComRef<ID3D11Texture2D>, DeviceError> create_plane_texture(const D3dDevice& device,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height, bool two_channel);
// A CPU copy with tight rows. Formats whose pixels are not 1, 2 or 4 bytes are refused.
std::expected<ReadBack, DeviceError> read_back_texture(const D3dDevice& device, ID3D11Texture2D* texture);

DeviceError com_error(const char* call, HRESULT hr);

}  // namespace glw
