#pragma once
// DXGI desktop duplication of one monitor: opening it in the formats we can prepare, acquiring
// images and pointer updates, and copying each image into a texture the prep pass can read,
// so the duplication's own frame is handed back at once.
#include <d3d11.h>
#include <dxgi1_6.h>

#include <cstdint>
#include <expected>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_device.hpp"

namespace glw::win {

struct DuplicationMode {
  ComRef<IDXGIOutputDuplication> duplication;
  std::uint32_t refresh_numerator = 0;
  std::uint32_t refresh_denominator = 1;  // never 0
  std::uint32_t width = 0, height = 0;    // the desktop's size as DXGI gives it for the mode
  std::uint32_t rotation = 0;             // DXGI_MODE_ROTATION
};

// DuplicateOutput1 with flags 0, offering 16-bit float then 8-bit BGRA.
std::expected<DuplicationMode, DeviceError> duplicate_output(IDXGIOutput* output, const D3dDevice& device);

enum class AcquireKind : std::uint8_t { Frame, Timeout, AccessLost };

// A held duplication frame: released when dropped or by release().
class AcquiredFrame {
 public:
  AcquiredFrame() = default;
  AcquiredFrame(IDXGIOutputDuplication* duplication, ComRef<ID3D11Texture2D> texture,
                const DXGI_OUTDUPL_FRAME_INFO& info)
      : duplication_(duplication), texture_(std::move(texture)), info_(info) {}
  AcquiredFrame(AcquiredFrame&& other) noexcept;
  AcquiredFrame& operator=(AcquiredFrame&& other) noexcept;
  AcquiredFrame(const AcquiredFrame&) = delete;
  AcquiredFrame& operator=(const AcquiredFrame&) = delete;
  ~AcquiredFrame() { release(); }

  ID3D11Texture2D* texture() const { return texture_.get(); }
  const DXGI_OUTDUPL_FRAME_INFO& info() const { return info_; }
  void release();

 private:
  IDXGIOutputDuplication* duplication_ = nullptr;  // not owned; outlives the frame
  ComRef<ID3D11Texture2D> texture_;
  DXGI_OUTDUPL_FRAME_INFO info_{};
};

struct AcquireOutcome {
  AcquireKind kind = AcquireKind::Timeout;
  AcquiredFrame frame;  // for Frame only
};

// AcquireNextFrame: a time-out and access lost are outcomes, anything else fails.
std::expected<AcquireOutcome, DeviceError> acquire_frame(IDXGIOutputDuplication* duplication,
                                                         std::uint32_t timeout_ms);

// The announced pointer shape written into `buffer` (grown when needed).
std::expected<DXGI_OUTDUPL_POINTER_SHAPE_INFO, DeviceError> read_pointer_shape(IDXGIOutputDuplication* duplication,
                                                                               std::vector<std::uint8_t>& buffer);

// The shader-readable copy of the latest desktop image.
struct DesktopCopy {
  ComRef<ID3D11Texture2D> texture;
  ComRef<ID3D11ShaderResourceView> view;
  std::uint32_t width = 0, height = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
};

// Copies `texture` into `copy`, (re)making the copy when there is none or its size or format
// differ.
std::expected<void, DeviceError> copy_to_shader_texture(DesktopCopy& copy, const D3dDevice& device,
                                                        ID3D11Texture2D* texture);

}  // namespace glw::win
