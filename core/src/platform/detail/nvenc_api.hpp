#pragma once
// NVENC API 12.2 declarations, our own: Debian's packaged header is 11.1, whose structure
// versions and some sizes differ. Every structure's layout is checked in nvenc_structs.hpp.
#include <cstdint>

namespace glw::nvenc {

// GLW_NVENCAPI, the driver's calling convention, comes from the build (cmake/platform.cmake).
#ifndef GLW_NVENCAPI
#error "GLW_NVENCAPI must be defined by the build"
#endif

inline constexpr std::uint32_t API_MAJOR = 12;
inline constexpr std::uint32_t API_MINOR = 2;
// What NvEncodeAPIGetMaxSupportedVersion reports for this version (major << 4 | minor).
inline constexpr std::uint32_t API_VERSION_BYTE = (API_MAJOR << 4) | API_MINOR;
inline constexpr std::uint32_t NVENCAPI_VERSION = API_MAJOR | (API_MINOR << 24);
constexpr std::uint32_t struct_version(std::uint32_t ver) { return NVENCAPI_VERSION | (ver << 16) | (0x7u << 28); }

using NVENCSTATUS = std::int32_t;
inline constexpr NVENCSTATUS NV_ENC_SUCCESS = 0;
inline constexpr NVENCSTATUS NV_ENC_ERR_INVALID_VERSION = 15;

struct NV_ENCODE_API_FUNCTION_LIST;
using PNVENCGETLASTERROR = const char*(GLW_NVENCAPI*)(void* encoder);
using NvEncodeAPIGetMaxSupportedVersion_t = NVENCSTATUS GLW_NVENCAPI(std::uint32_t* version);
using NvEncodeAPICreateInstance_t = NVENCSTATUS GLW_NVENCAPI(NV_ENCODE_API_FUNCTION_LIST* list);

}  // namespace glw::nvenc

#include "platform/detail/nvenc_structs.hpp"
