#pragma once
// The CUDA driver API as the viewer uses it: the process-wide table (loaded and initialised
// once), error texts, the primary context with its holders, the guard that keeps it current
// on a thread, a stream, and the copy of a decoded NV12 picture into two mapped textures.
// Only plain CUDA calls live here; Direct3D's side is in the backend.
#include <cstdint>
#include <expected>
#include <memory>

#include "platform/detail/cuda_declarations.hpp"
#include "platform/gpu_error.hpp"
#include "platform/detail/nvidia_loader.hpp"

namespace glw {

inline constexpr const char* ODD_PICTURE_WIDTH = "picture width is odd; its NV12 chroma does not fit the texture";

// The process-wide CUDA table, loaded and initialised (cuInit) at first use.
std::expected<const CudaApi*, GpuError> cuda_api();
// Loads nvcuda.dll and calls cuInit(0); a failure frees the library again.
std::expected<CudaApi, GpuError> load_and_init_cuda(const DynamicLibraries& libraries = system_libraries());

// GpuError::Cuda with the call, the code and the driver's name for it.
GpuError cuda_error(const CudaApi& api, const char* call, CUresult code);
std::expected<void, GpuError> check_cu_result(const CudaApi& api, CUresult code, const char* call);
std::expected<void, GpuError> check_cu_result(CUresult code, const char* call);

// The primary context of one device, shared by its holders; the last one releases it.
class CudaContext {
 public:
  CudaContext() = default;
  // Takes over one retain of `device`'s primary context.
  CudaContext(const CudaApi& api, CUcontext context, CUdevice device);

  CUcontext get() const { return holder_ ? holder_->context : nullptr; }
  CUdevice device() const { return holder_ ? holder_->device : 0; }
  const CudaApi* api() const { return holder_ ? holder_->api : nullptr; }
  long holders() const { return holder_.use_count(); }

 private:
  struct Holder {
    const CudaApi* api;
    CUcontext context;
    CUdevice device;
    ~Holder();
  };
  std::shared_ptr<Holder> holder_;
};

// Proof that a context is current on this thread; dropping it pops the context.
class CudaContextGuard {
 public:
  CudaContextGuard(CudaContextGuard&& other) noexcept;
  CudaContextGuard& operator=(CudaContextGuard&&) = delete;
  ~CudaContextGuard();
  const CudaContext& context() const { return context_; }

 private:
  friend std::expected<CudaContextGuard, GpuError> push_cuda_context(const CudaContext& context);
  CudaContextGuard(const CudaApi& api, CudaContext context) : api_(&api), context_(std::move(context)) {}
  const CudaApi* api_;
  CudaContext context_;
  bool active_ = true;
};

std::expected<CudaContextGuard, GpuError> push_cuda_context(const CudaContext& context);

class CudaStream {
 public:
  CudaStream() = default;
  CudaStream(const CudaApi& api, CUstream stream) : api_(&api), stream_(stream) {}
  CudaStream(CudaStream&& other) noexcept;
  CudaStream& operator=(CudaStream&& other) noexcept;
  ~CudaStream();
  CUstream get() const { return stream_; }

 private:
  const CudaApi* api_ = nullptr;
  CUstream stream_ = nullptr;
};

// A non-blocking stream on the current context.
std::expected<CudaStream, GpuError> create_cuda_stream(const CudaApi& api);
std::expected<CudaStream, GpuError> create_cuda_stream();

// Where a decoded NV12 picture lies in device memory.
struct NvFrameView {
  CUdeviceptr device_pointer = 0;
  std::uint32_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t luma_rows = 0;  // rows of luma before the interleaved chroma rows
};

// Takes the lock of the device the textures belong to (ID3D11Multithread on Windows).
class DeviceLock {
 public:
  virtual ~DeviceLock() = default;
  virtual void enter() = 0;
  virtual void leave() = 0;
};

// The two copies of one picture: luma into the R8 array, chroma (width bytes, height / 2
// rows) into the R8G8 array.
CUDA_MEMCPY2D luma_copy(const NvFrameView& frame, CUarray luma);
CUDA_MEMCPY2D chroma_copy(const NvFrameView& frame, CUarray chroma);

// Maps both registered textures, copies the picture, always unmaps what was mapped, then
// waits for the stream. An odd width is refused before anything is mapped.
std::expected<void, GpuError> copy_nv12_planes(const CudaApi& api, CUstream stream, CUgraphicsResource luma,
                                               CUgraphicsResource chroma, const NvFrameView& frame,
                                               DeviceLock& lock);

}  // namespace glw
