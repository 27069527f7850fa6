/*
 * Joins CUDA to Direct3D 11 textures. Each function first gets the CUDA function table from
 * cuda_api and returns its error when there is none. A texture is registered under its device's
 * ID3D11Multithread lock, and the same lock guards its unregistering and the NV12 copy, which is
 * passed it through MultithreadLock.
 */
#include "platform/win/cuda_interop.hpp"

#include <utility>

#include "platform/win/d3d_device.hpp"

namespace glw {

namespace {

// Adapts ID3D11Multithread to the DeviceLock that copy_nv12_planes takes. It does not hold a
// reference, so the texture that supplies the pointer must outlive it.
class MultithreadLock : public DeviceLock {
 public:
  explicit MultithreadLock(ID3D11Multithread* multithread) : multithread_(multithread) {}
  void enter() override { multithread_->Enter(); }
  void leave() override { multithread_->Leave(); }

 private:
  ID3D11Multithread* multithread_;
};

}  // namespace

std::expected<CudaContext, GpuError> retain_cuda_context(const OutputInfo& output) {
  auto api = cuda_api();
  if (!api) return std::unexpected(std::move(api.error()));
  const CudaApi& cuda = **api;
  IDXGIAdapter1* adapter = output.platform ? output.platform->adapter.get() : nullptr;
  CUdevice device = 0;
  // Finds the CUDA device behind the monitor's DXGI adapter; a call that fails returns its CUDA
  // error.
  if (auto ok = check_cu_result(cuda, cuda.cuD3D11GetDevice(&device, adapter), "cuD3D11GetDevice"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  CUcontext context = nullptr;
  if (auto ok = check_cu_result(cuda, cuda.cuDevicePrimaryCtxRetain(&context, device), "cuDevicePrimaryCtxRetain");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return CudaContext(cuda, context, device);
}

// The moved-from texture is left with a null resource, so its destructor does not unregister it.
RegisteredTexture::RegisteredTexture(RegisteredTexture&& other) noexcept
    : multithread_(std::move(other.multithread_)),
      texture_(std::move(other.texture_)),
      resource_(std::exchange(other.resource_, nullptr)) {}

RegisteredTexture::~RegisteredTexture() {
  if (resource_ == nullptr) return;
  auto api = cuda_api();
  if (!api) return;
  // Unregistering takes the same lock as registering, so it cannot overlap other work on the
  // device.
  multithread_->Enter();
  (*api)->cuGraphicsUnregisterResource(resource_);
  multithread_->Leave();
}

std::expected<RegisteredTexture, GpuError> register_cuda_texture(win::ComRef<ID3D11Texture2D> texture) {
  auto api = cuda_api();
  if (!api) return std::unexpected(std::move(api.error()));
  win::ComRef<ID3D11Device> device;
  texture->GetDevice(device.put());
  if (!device) return std::unexpected(GpuError(DeviceError::returned_nothing("GetDevice")));
  win::ComRef<ID3D11Multithread> multithread;
  const HRESULT hr = device->QueryInterface(__uuidof(ID3D11Multithread), reinterpret_cast<void**>(multithread.put()));
  // Only the device's Multithread interface is needed from here on, and it holds its own
  // reference.
  device.reset();
  if (FAILED(hr)) return std::unexpected(GpuError(com_error("ID3D11Multithread", hr)));
  // A call that succeeds but hands back no interface is reported as E_POINTER.
  if (!multithread) return std::unexpected(GpuError(com_error("ID3D11Multithread", E_POINTER)));

  CUgraphicsResource resource = nullptr;
  multithread->Enter();
  const CUresult code = (*api)->cuGraphicsD3D11RegisterResource(&resource, texture.get(), 0);
  multithread->Leave();
  if (auto ok = check_cu_result(**api, code, "cuGraphicsD3D11RegisterResource"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return RegisteredTexture(std::move(multithread), std::move(texture), resource);
}

std::expected<void, GpuError> copy_nv12_to_textures(const CudaStream& stream, const RegisteredTexture& luma,
                                                    const RegisteredTexture& chroma, const nvdec::MappedFrame& frame) {
  auto api = cuda_api();
  if (!api) return std::unexpected(std::move(api.error()));
  // The lock comes from the luma texture alone, so both textures must be on the same device.
  MultithreadLock lock(luma.multithread());
  return copy_nv12_planes(**api, stream.get(), luma.resource(), chroma.resource(), frame.view(), lock);
}

}  // namespace glw
