#include "platform/detail/read_back_format.hpp"

namespace glw {

std::optional<std::uint32_t> read_back_bytes_per_pixel(std::uint32_t dxgi_format) {
  switch (dxgi_format) {
    case 61:  // DXGI_FORMAT_R8_UNORM
      return 1;
    case 49:  // DXGI_FORMAT_R8G8_UNORM
      return 2;
    case 24:  // R10G10B10A2_UNORM
    case 27:  // R8G8B8A8_TYPELESS
    case 28:  // R8G8B8A8_UNORM
    case 29:  // R8G8B8A8_UNORM_SRGB
    case 87:  // B8G8R8A8_UNORM
    case 88:  // B8G8R8X8_UNORM
    case 90:  // B8G8R8A8_TYPELESS
    case 91:  // B8G8R8A8_UNORM_SRGB
    case 92:  // B8G8R8X8_TYPELESS
    case 93:  // B8G8R8X8_UNORM_SRGB
      return 4;
    default: return std::nullopt;
  }
}

}  // namespace glw
