#pragma once
// Loading NVIDIA's driver libraries at run time: nvEncodeAPI64.dll (NVENC), nvcuda.dll (CUDA
// driver API) and nvcuvid.dll (NVDEC), from the system folder only. Each table is loaded
// once per process, kept for good, and a failed load is tried again at the next use.
#include <cstdint>
#include <expected>
#include <span>

#include "platform/detail/cuda_declarations.hpp"
#include "platform/gpu_error.hpp"
#include "platform/detail/nvenc_api.hpp"
#include "platform/dynamic_library.hpp"

namespace glw {

inline constexpr const char* NVENC_LIBRARY = "nvEncodeAPI64.dll";
inline constexpr const char* CUDA_LIBRARY = "nvcuda.dll";
inline constexpr const char* CUVID_LIBRARY = "nvcuvid.dll";

// Entry points, in the order they are resolved (the first missing one is named).
#define GLW_CUDA_ENTRY_POINTS(X)                                                                                 \
  X(cuInit) X(cuDriverGetVersion) X(cuDeviceGetCount) X(cuDeviceGet) X(cuDeviceGetAttribute) X(cuDeviceGetName) \
  X(cuDevicePrimaryCtxRetain) X(cuDevicePrimaryCtxRelease) X(cuCtxPushCurrent_v2) X(cuCtxPopCurrent_v2)          \
  X(cuStreamCreate) X(cuStreamDestroy_v2) X(cuStreamSynchronize) X(cuEventCreate) X(cuEventDestroy_v2)           \
  X(cuEventRecord) X(cuEventSynchronize) X(cuEventQuery) X(cuMemcpy2DAsync_v2) X(cuGetErrorName)                 \
  X(cuGetErrorString) X(cuD3D11GetDevice) X(cuGraphicsD3D11RegisterResource) X(cuGraphicsUnregisterResource)     \
  X(cuGraphicsMapResources) X(cuGraphicsUnmapResources) X(cuGraphicsSubResourceGetMappedArray)

#define GLW_CUVID_ENTRY_POINTS(X)                                                                        \
  X(cuvidGetDecoderCaps) X(cuvidCreateDecoder) X(cuvidDestroyDecoder) X(cuvidDecodePicture)             \
  X(cuvidGetDecodeStatus) X(cuvidReconfigureDecoder) X(cuvidMapVideoFrame64) X(cuvidUnmapVideoFrame64) \
  X(cuvidCtxLockCreate) X(cuvidCtxLockDestroy) X(cuvidCreateVideoParser) X(cuvidParseVideoData)        \
  X(cuvidDestroyVideoParser)

#define GLW_NVENC_ENTRY_POINTS(X) X(NvEncodeAPIGetMaxSupportedVersion) X(NvEncodeAPICreateInstance)

struct CudaApi {
  LibraryHandle module = nullptr;
#define GLW_FIELD(name) t##name* name = nullptr;
  GLW_CUDA_ENTRY_POINTS(GLW_FIELD)
#undef GLW_FIELD
};

struct CuvidApi {
  LibraryHandle module = nullptr;
#define GLW_FIELD(name) t##name* name = nullptr;
  GLW_CUVID_ENTRY_POINTS(GLW_FIELD)
#undef GLW_FIELD
};

// The NVENC library with its two entry points, only resolved.
struct NvencLibrary {
  LibraryHandle module = nullptr;
  nvenc::NvEncodeAPIGetMaxSupportedVersion_t* NvEncodeAPIGetMaxSupportedVersion = nullptr;
  nvenc::NvEncodeAPICreateInstance_t* NvEncodeAPICreateInstance = nullptr;
};

// The loaded NVENC API: the library, the driver's function list and its highest version.
struct NvencApi {
  NvencLibrary library;
  nvenc::NV_ENCODE_API_FUNCTION_LIST functions{};
  std::uint32_t driver_version = 0;
};

// Loads a library from the system folder and resolves `names` in order into `out`. On a
// missing entry point the library is freed again.
std::expected<LibraryHandle, LoaderError> load_entry_points(const DynamicLibraries& libraries, const char* library,
                                                            std::span<const char* const> names, std::span<void*> out);

std::expected<NvencLibrary, LoaderError> load_nvenc_library(const DynamicLibraries& libraries = system_libraries());
std::expected<CudaApi, LoaderError> load_cuda_library(const DynamicLibraries& libraries = system_libraries());
std::expected<CuvidApi, LoaderError> load_cuvid_library(const DynamicLibraries& libraries = system_libraries());
// Loads the NVENC library, checks the driver's API version (12.2 or later) and fills the
// function list.
std::expected<NvencApi, LoaderError> load_nvenc_api(const DynamicLibraries& libraries = system_libraries());

// The process-wide tables, loaded at first use; a failure stores nothing. The CUDA table is
// also initialised (cuInit) before it is stored: see cuda_api() in cuda_context.hpp.
std::expected<const NvencApi*, GpuError> shared_nvenc_api();
std::expected<const CudaApi*, GpuError> shared_cuda_api();
std::expected<const CuvidApi*, GpuError> shared_cuvid_api();

}  // namespace glw
