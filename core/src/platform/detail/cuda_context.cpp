/*
 * Loads the CUDA driver library once per process and wraps its calls, so that each failure becomes
 * a GpuError naming the call and the driver's error name. Primary-context references, context
 * pushes and streams sit in move-aware holders that release them on destruction. copy_nv12_planes
 * fills two mapped graphics resources, a luma plane and an R8G8 chroma plane, from an NV12 frame
 * in device memory. It then waits on the stream until both copies end.
 */
#include "platform/detail/cuda_context.hpp"

#include <utility>

#include "platform/detail/once_cell.hpp"

namespace glw {

GpuError cuda_error(const CudaApi& api, const char* call, CUresult code) {
  const char* name = nullptr;
  // Without cuGetErrorName the name stays null, and the error carries only the call and the code.
  if (api.cuGetErrorName != nullptr) api.cuGetErrorName(code, &name);
  return GpuError::cuda(call, static_cast<std::int32_t>(code), text_from_driver(name));
}

std::expected<void, GpuError> check_cu_result(const CudaApi& api, CUresult code, const char* call) {
  if (code == CUDA_SUCCESS) return {};
  return std::unexpected(cuda_error(api, call, code));
}

// Success needs no table. On failure the process-wide table is loaded only to name the error, and
// a failed load returns its own error instead.
std::expected<void, GpuError> check_cu_result(CUresult code, const char* call) {
  if (code == CUDA_SUCCESS) return {};
  auto api = cuda_api();
  if (!api) return std::unexpected(std::move(api.error()));
  return check_cu_result(**api, code, call);
}

std::expected<CudaApi, GpuError> load_and_init_cuda(const DynamicLibraries& libraries) {
  auto api = load_cuda_library(libraries);
  if (!api) return std::unexpected(GpuError(std::move(api.error())));
  if (const CUresult code = api->cuInit(0); code != CUDA_SUCCESS) {
    // The error is built before the module is freed, because cuGetErrorName lives in that module;
    // after a failed cuInit nothing stays loaded.
    GpuError error = cuda_error(*api, "cuInit", code);
    libraries.free(api->module);
    return std::unexpected(std::move(error));
  }
  return *api;
}

namespace {
OnceCell<CudaApi> CUDA_CELL;
}  // namespace

std::expected<const CudaApi*, GpuError> cuda_api() {
  // Loading goes through the process-wide cell; any table the cell hands to the second callback
  // has its library module freed.
  return CUDA_CELL.get_or_load([] { return load_and_init_cuda(); },
                               [](const CudaApi& lost) { system_libraries().free(lost.module); });
}

std::expected<const CudaApi*, GpuError> shared_cuda_api() { return cuda_api(); }

CudaContext::CudaContext(const CudaApi& api, CUcontext context, CUdevice device)
    : holder_(new Holder{&api, context, device}) {}

CudaContext::Holder::~Holder() {
  // Drops this device's primary-context reference; without a table or the release entry, nothing
  // is released.
  if (api != nullptr && api->cuDevicePrimaryCtxRelease != nullptr) api->cuDevicePrimaryCtxRelease(device);
}

std::expected<CudaContextGuard, GpuError> push_cuda_context(const CudaContext& context) {
  const CudaApi* api = context.api();
  if (api == nullptr) {  // an empty context: the process-wide table names any failure
    auto shared = cuda_api();
    if (!shared) return std::unexpected(std::move(shared.error()));
    api = *shared;
  }
  if (auto ok = check_cu_result(*api, api->cuCtxPushCurrent_v2(context.get()), "cuCtxPushCurrent"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return CudaContextGuard(*api, context);
}

CudaContextGuard::CudaContextGuard(CudaContextGuard&& other) noexcept
    : api_(other.api_), context_(other.context_), active_(std::exchange(other.active_, false)) {}

CudaContextGuard::~CudaContextGuard() {
  if (!active_) return;
  CUcontext popped = nullptr;
  api_->cuCtxPopCurrent_v2(&popped);
}

CudaStream::CudaStream(CudaStream&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)), stream_(std::exchange(other.stream_, nullptr)) {}

CudaStream& CudaStream::operator=(CudaStream&& other) noexcept {
  if (this != &other) {
    // The old stream moves into a local and is destroyed when the branch ends, after this object
    // has taken the other's.
    CudaStream old(std::move(*this));
    api_ = std::exchange(other.api_, nullptr);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

CudaStream::~CudaStream() {
  if (api_ != nullptr && stream_ != nullptr) api_->cuStreamDestroy_v2(stream_);
}

std::expected<CudaStream, GpuError> create_cuda_stream(const CudaApi& api) {
  CUstream stream = nullptr;
  if (auto ok = check_cu_result(api, api.cuStreamCreate(&stream, CU_STREAM_NON_BLOCKING), "cuStreamCreate"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return CudaStream(api, stream);
}

std::expected<CudaStream, GpuError> create_cuda_stream() {
  auto api = cuda_api();
  if (!api) return std::unexpected(std::move(api.error()));
  return create_cuda_stream(**api);
}

CUDA_MEMCPY2D luma_copy(const NvFrameView& frame, CUarray luma) {
  CUDA_MEMCPY2D copy{};
  // Each of `height` rows copies `width` bytes at the frame's pitch; a 1920 x 1080 frame copies
  // 1080 rows of 1920 bytes.
  copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  copy.srcDevice = frame.device_pointer;
  copy.srcPitch = frame.pitch;
  copy.dstMemoryType = CU_MEMORYTYPE_ARRAY;
  copy.dstArray = luma;
  copy.WidthInBytes = frame.width;
  copy.Height = frame.height;
  return copy;
}

CUDA_MEMCPY2D chroma_copy(const NvFrameView& frame, CUarray chroma) {
  CUDA_MEMCPY2D copy = luma_copy(frame, chroma);
  // The chroma plane starts luma_rows full pitches in. With pitch 2048 and 1088 luma rows it
  // begins 2,228,224 bytes after the luma start, and it has height / 2 rows (540 for a height of
  // 1080).
  copy.srcDevice = frame.device_pointer + CUdeviceptr{frame.pitch} * frame.luma_rows;
  copy.WidthInBytes = frame.width;  // width / 2 two-byte texels
  copy.Height = frame.height / 2;
  return copy;
}

std::expected<void, GpuError> copy_nv12_planes(const CudaApi& api, CUstream stream, CUgraphicsResource luma,
                                               CUgraphicsResource chroma, const NvFrameView& frame,
                                               DeviceLock& lock) {
  // An R8G8 texture of an odd-width picture holds width / 2 texels: a row of `width` bytes
  // would run past it.
  if (frame.width % 2 != 0) return std::unexpected(GpuError::text_only(ODD_PICTURE_WIDTH));
  CUgraphicsResource resources[2] = {luma, chroma};

  // Only the map and unmap run under the device lock; the asynchronous copies are queued without
  // it.
  lock.enter();
  const CUresult mapped = api.cuGraphicsMapResources(2, resources, stream);
  lock.leave();
  if (mapped != CUDA_SUCCESS) return std::unexpected(cuda_error(api, "cuGraphicsMapResources", mapped));

  // The copies run in a lambda so that every way out of it still reaches the unmap below.
  auto copy = [&]() -> std::expected<void, GpuError> {
    CUarray luma_array = nullptr;
    if (auto ok = check_cu_result(api, api.cuGraphicsSubResourceGetMappedArray(&luma_array, luma, 0, 0),
                                  "cuGraphicsSubResourceGetMappedArray");
        !ok) {
      return ok;
    }
    const CUDA_MEMCPY2D luma_params = luma_copy(frame, luma_array);
    if (auto ok = check_cu_result(api, api.cuMemcpy2DAsync_v2(&luma_params, stream), "cuMemcpy2DAsync"); !ok) {
      return ok;
    }
    CUarray chroma_array = nullptr;
    if (auto ok = check_cu_result(api, api.cuGraphicsSubResourceGetMappedArray(&chroma_array, chroma, 0, 0),
                                  "cuGraphicsSubResourceGetMappedArray");
        !ok) {
      return ok;
    }
    const CUDA_MEMCPY2D chroma_params = chroma_copy(frame, chroma_array);
    return check_cu_result(api, api.cuMemcpy2DAsync_v2(&chroma_params, stream), "cuMemcpy2DAsync");
  }();

  lock.enter();
  const CUresult unmapped = api.cuGraphicsUnmapResources(2, resources, stream);
  lock.leave();
  // A copy error wins over an unmap error, so the first failure is the one reported.
  if (!copy) return copy;
  if (unmapped != CUDA_SUCCESS) return std::unexpected(cuda_error(api, "cuGraphicsUnmapResources", unmapped));
  // The copies are asynchronous on the stream; waiting here means both planes are filled when this
  // returns.
  return check_cu_result(api, api.cuStreamSynchronize(stream), "cuStreamSynchronize");
}

}  // namespace glw
