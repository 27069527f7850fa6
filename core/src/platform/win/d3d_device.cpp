/*
 * Wraps Direct3D 11 device creation, texture creation and GPU-to-CPU read-back behind calls that
 * return DeviceError. Every failing HRESULT goes through com_error with the name of the call. A
 * call that reports success but gives back no object becomes a returned_nothing error.
 */
#include "platform/win/d3d_device.hpp"
#include "platform/detail/read_back_format.hpp"

#include <cstring>

namespace glw {

// Keeps the name of the failing call together with the Windows error captured from the HRESULT.
DeviceError com_error(const char* call, HRESULT hr) { return DeviceError::com(call, capture_windows_error(hr)); }

namespace {

std::expected<D3dDevice, DeviceError> create_device(IDXGIAdapter* adapter, D3D_DRIVER_TYPE type, const char* call) {
  // Feature level 11.1 is asked for first and 11.0 is accepted as a fallback.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  D3dDevice d;
  const HRESULT hr = D3D11CreateDevice(adapter, type, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2,
                                       D3D11_SDK_VERSION, d.device.put(), nullptr, d.context.put());
  if (FAILED(hr)) return std::unexpected(com_error(call, hr));
  // Whichever of the two did come back is released with `d`.
  if (!d.device || !d.context) return std::unexpected(DeviceError::returned_nothing("D3D11CreateDevice returned no device"));
  return d;
}

}  // namespace

std::expected<D3dDevice, DeviceError> create_default_device() {
  // A null adapter with the hardware driver type lets Direct3D pick the default adapter.
  return create_device(nullptr, D3D_DRIVER_TYPE_HARDWARE, "D3D11CreateDevice (hardware)");
}

std::expected<D3dDevice, DeviceError> create_device_on_adapter(const OutputInfo& output) {
  // An output without platform data falls back to the default hardware adapter, as
  // create_default_device does.
  IDXGIAdapter* adapter = output.platform ? output.platform->adapter.get() : nullptr;
  // Direct3D requires the unknown driver type with an explicit adapter.
  return create_device(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, "D3D11CreateDevice");
}

std::expected<win::ComRef<ID3D11Texture2D>, DeviceError> create_texture_2d(const D3dDevice& device,
                                                                            std::uint32_t width, std::uint32_t height,
                                                                            DXGI_FORMAT format, UINT bind_flags,
                                                                            const D3D11_SUBRESOURCE_DATA* initial) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind_flags;
  win::ComRef<ID3D11Texture2D> texture;
  const HRESULT hr = device.device->CreateTexture2D(&desc, initial, texture.put());
  if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D", hr));
  if (!texture) return std::unexpected(DeviceError::returned_nothing("CreateTexture2D returned no texture"));
  return texture;
}

std::expected<win::ComRef<ID3D11Texture2D>, DeviceError> create_plane_texture(const D3dDevice& device,
                                                                               std::uint32_t width,
                                                                               std::uint32_t height, bool two_channel) {
  // Two channels (R8G8) hold interleaved chroma; one channel (R8) holds luma.
  return create_texture_2d(device, width, height, two_channel ? DXGI_FORMAT_R8G8_UNORM : DXGI_FORMAT_R8_UNORM,
                           D3D11_BIND_SHADER_RESOURCE);
}

std::expected<ReadBack, DeviceError> read_back_texture(const D3dDevice& device, ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // Yields nothing for formats whose pixel is not 1, 2 or 4 bytes.
  const auto bytes_per_pixel = read_back_bytes_per_pixel(static_cast<std::uint32_t>(desc.Format));
  if (!bytes_per_pixel) {
    // Tight rows of width x 4 bytes would cut 64-bit and block formats wrongly.
    return std::unexpected(com_error("read_back_texture (format not 8, 16 or 32 bits per pixel)", DXGI_ERROR_UNSUPPORTED));
  }
  // The source's own description is reused, so the staging copy has the same size and format,
  // which CopyResource requires; only usage and flags change.
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  win::ComRef<ID3D11Texture2D> staging;
  const HRESULT created = device.device->CreateTexture2D(&desc, nullptr, staging.put());
  if (FAILED(created)) return std::unexpected(com_error("CreateTexture2D (staging)", created));
  if (!staging) return std::unexpected(DeviceError::returned_nothing("CreateTexture2D returned no staging texture"));

  // The copy is only queued here; the Map for reading that follows waits until it is done.
  device.context->CopyResource(staging.get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  const HRESULT hr = device.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped);
  // On failure, `staging` is released when it goes out of scope.
  if (FAILED(hr)) return std::unexpected(com_error("Map", hr));

  ReadBack out;
  out.bytes_per_pixel = *bytes_per_pixel;
  out.width = desc.Width;
  out.height = desc.Height;
  // For example, a width of 1920 at 4 bytes gives a row of 7680 bytes; any extra bytes in
  // mapped.RowPitch are padding and are not copied.
  const std::size_t row = std::size_t{desc.Width} * out.bytes_per_pixel;
  out.bytes.resize(row * desc.Height);
  const auto* source = static_cast<const std::uint8_t*>(mapped.pData);
  for (std::uint32_t y = 0; y < desc.Height; ++y) {
    std::memcpy(out.bytes.data() + row * y, source + std::size_t{mapped.RowPitch} * y, row);
  }
  device.context->Unmap(staging.get(), 0);
  return out;
}

}  // namespace glw
