#pragma once
// One monitor's desktop as a stream of images and pointer updates: DXGI desktop duplication on
// Windows, the X server on Linux (SHM images, DAMAGE for new content, XFixes for the pointer,
// RandR for the monitor). The capture thread owns it and calls it from that thread only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "platform/display_config.hpp"
#include "platform/gpu_error.hpp"
#include "platform/outputs.hpp"
#include "platform/video_encoder.hpp"

namespace glw {

// An 8-bit sRGB desktop (B, G, R, A bytes) or a linear-light HDR desktop (R, G, B, A half
// floats, 1.0 = 80 nits).
enum class DesktopFormat : std::uint8_t { Bgra8, Rgba16f };

// A desktop image in memory, owned by whoever hands it out.
struct DesktopImage {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;  // bytes between rows
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  DesktopFormat format = DesktopFormat::Bgra8;
};

// The numbers are the desktop duplication's shape types.
enum class PointerShapeKind : std::uint32_t { Monochrome = 1, Color = 2, MaskedColor = 4 };

// A pointer shape as reported: width, height in pixels (for a monochrome shape the image
// height, i.e. half the height of its two stacked masks), bytes per row and kind.
struct PointerShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pitch = 0;
  PointerShapeKind kind = PointerShapeKind::Color;
};

// The monitor's mode while this capture lasts.
struct DesktopMode {
  std::uint32_t width = 0;   // the desktop's size in pixels
  std::uint32_t height = 0;
  std::uint32_t refresh_numerator = 60;  // the X stand-in reports 60/1 when the refresh is unknown
  std::uint32_t refresh_denominator = 1;
  Rotation rotation = Rotation::Identity;  // how the images are turned against the desktop
};

enum class AcquireStatus : std::uint8_t { Frame, Timeout, AccessLost };

// What one acquire brought. Times are `now_us` microseconds; 0 means "did not change".
struct CaptureFrame {
  std::uint64_t present_us = 0;         // a new desktop image, readable through image()
  std::uint64_t pointer_update_us = 0;  // the pointer moved, appeared or hid
  std::int32_t pointer_x = 0;           // top-left of the pointer shape, monitor coordinates
  std::int32_t pointer_y = 0;
  bool pointer_visible = false;
  std::uint32_t shape_bytes = 0;  // not 0: a new pointer shape of this many bytes waits
};

struct AcquireResult {
  AcquireStatus status = AcquireStatus::Timeout;
  CaptureFrame frame;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  virtual const DesktopMode& mode() const = 0;

  // Waits at most `timeout_ms` for a new image, pointer movement or pointer shape. Access lost
  // means the desktop changed under the capture (a mode change, a locked desktop): recreate it.
  virtual std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) = 0;

  // After access was lost: opens the desktop duplication again on the same device (Linux: the
  // X capture of the same monitor), so the encoder and its textures stay usable. On success
  // mode() is the mode now in force; when the desktop's size changed there is no image until
  // an acquire brings one.
  virtual std::expected<void, DeviceError> recreate() = 0;

  // The latest desktop image in memory; empty (null data) before the first, and always where
  // images stay on the GPU (Windows, whose encoder prepares them there). It stays readable
  // until the next acquire that reports a new image.
  virtual DesktopImage image() const = 0;
  // Whether an image has arrived yet, in memory or on the GPU.
  virtual bool has_image() const { return image().data != nullptr; }

  // The encoder for this capture's pictures: `input_count` inputs of the params' size. By
  // default the system's encoder with inputs in memory (libx265 on Linux); on Windows NVENC on
  // the capture's device, its NV12 inputs prepared on the GPU from the desktop image.
  virtual std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_encoder(const EncoderParams& params,
                                                                              std::uint32_t input_count) {
    return open_video_encoder(params, input_count);
  }

  // The shape an acquire announced, its bytes written into `buffer` (grown when needed).
  virtual std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) = 0;
};

// Starts capturing a monitor from enumerate_outputs().
std::expected<std::unique_ptr<ScreenCapture>, DeviceError> open_screen_capture(const OutputInfo& monitor);

}  // namespace glw
