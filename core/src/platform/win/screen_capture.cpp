// The capture seam on DXGI desktop duplication. Each new desktop image is copied on the GPU
// into a shader-readable texture and the duplication's frame is handed back at once; the copy
// stays on the GPU, where the encoder this capture opens prepares its pictures from it. After
// access was lost only the duplication is made again: the device, and with it the encoder,
// its inputs and the desktop copy, stays.
#include "platform/screen_capture.hpp"

#include <cstring>

#include "base/log.hpp"
#include "base/clock_math.hpp"
#include "platform/duplication_rules.hpp"
#include "platform/win/desktop_duplication.hpp"
#include "platform/win/gpu_prep_encoder.hpp"

namespace glw {
namespace {

std::int64_t counter_frequency() {
  static const std::int64_t freq = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart < 2 ? std::int64_t{1} : f.QuadPart;
  }();
  return freq;
}

// DXGI's performance-counter time on the now_us base; 0 stays "unchanged", anything else at
// least 1 so that it is never mistaken for it.
std::uint64_t counter_time_us(LARGE_INTEGER ticks) {
  if (ticks.QuadPart == 0) return 0;
  const std::uint64_t us = counter_to_us(ticks.QuadPart, counter_frequency());
  return us == 0 ? 1 : us;
}

class DuplicationCapture final : public ScreenCapture {
 public:
  DuplicationCapture(win::ComRef<IDXGIOutput> output, D3dDevice device, win::DuplicationMode duplication)
      : output_(std::move(output)), device_(std::move(device)), duplication_(std::move(duplication)) {
    take_mode();
  }

  const DesktopMode& mode() const override { return mode_; }

  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) override {
    auto outcome = win::acquire_frame(duplication_.duplication.get(), timeout_ms);
    if (!outcome) return std::unexpected(outcome.error());
    AcquireResult result;
    if (outcome->kind == win::AcquireKind::Timeout) return result;
    if (outcome->kind == win::AcquireKind::AccessLost) {
      result.status = AcquireStatus::AccessLost;
      return result;
    }
    result.status = AcquireStatus::Frame;
    win::AcquiredFrame& frame = outcome->frame;
    const DXGI_OUTDUPL_FRAME_INFO& info = frame.info();
    CaptureFrame& out = result.frame;

    if (info.LastPresentTime.QuadPart != 0) {
      if (auto taken = take_image(frame.texture()); !taken) return std::unexpected(taken.error());
      out.present_us = counter_time_us(info.LastPresentTime);
    }
    if (info.PointerShapeBufferSize != 0) {
      shape_buffer_.resize(grown_shape_buffer(shape_buffer_.size(), info.PointerShapeBufferSize));
      auto shape = win::read_pointer_shape(duplication_.duplication.get(), shape_buffer_);
      if (!shape) return std::unexpected(shape.error());
      shape_ = pointer_shape_from_dxgi(shape->Type, shape->Width, shape->Height, shape->Pitch);
      if (shape_) out.shape_bytes = info.PointerShapeBufferSize;
    }
    frame.release();  // DXGI composes on while the copy waits for its turn

    if (info.LastMouseUpdateTime.QuadPart != 0) {
      out.pointer_update_us = counter_time_us(info.LastMouseUpdateTime);
      out.pointer_x = info.PointerPosition.Position.x;
      out.pointer_y = info.PointerPosition.Position.y;
      out.pointer_visible = info.PointerPosition.Visible != FALSE;
    }
    return result;
  }

  std::expected<void, DeviceError> recreate() override {
    // A duplication that lost access is useless: DXGI wants it released before a new one.
    duplication_.duplication.reset();
    auto duplication = win::duplicate_output(output_.get(), device_);
    if (!duplication) return std::unexpected(duplication.error());
    const bool same_size = duplication->width == duplication_.width && duplication->height == duplication_.height;
    duplication_ = std::move(*duplication);
    take_mode();
    // An image of the old size is never prepared for the new one.
    if (!same_size) *copy_ = win::DesktopCopy{};
    return {};
  }

  DesktopImage image() const override { return {}; }  // the image stays on the GPU
  bool has_image() const override { return static_cast<bool>(copy_->view); }

  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) override {
    if (!shape_) return std::unexpected(DeviceError::returned_nothing("GetFramePointerShape gave no shape"));
    buffer.resize(grown_shape_buffer(buffer.size(), shape_buffer_.size()));
    std::memcpy(buffer.data(), shape_buffer_.data(), shape_buffer_.size());
    return *shape_;
  }

  std::expected<std::unique_ptr<VideoEncoder>, GpuError> open_encoder(const EncoderParams& params,
                                                                      std::uint32_t input_count) override {
    return win::open_gpu_prep_encoder(device_, copy_, mode_.width, mode_.height,
                                      static_cast<std::uint8_t>(mode_.rotation), params, input_count);
  }

 private:
  void take_mode() {
    mode_.width = duplication_.width;
    mode_.height = duplication_.height;
    mode_.refresh_numerator = duplication_.refresh_numerator;
    mode_.refresh_denominator = duplication_.refresh_denominator;
    mode_.rotation = rotation_from_dxgi(duplication_.rotation);
  }

  std::expected<void, DeviceError> take_image(ID3D11Texture2D* texture) {
    const bool first = !copy_->texture;
    if (auto copied = win::copy_to_shader_texture(*copy_, device_, texture); !copied) return copied;
    if (first) {
      GLW_INFO("desktop frames arrive as {}x{} {}, rotation {}", copy_->width, copy_->height,
               dxgi_format_text(static_cast<std::uint32_t>(copy_->format)), dxgi_rotation_text(duplication_.rotation));
    }
    return {};
  }

  win::ComRef<IDXGIOutput> output_;
  D3dDevice device_;
  win::DuplicationMode duplication_;
  DesktopMode mode_;
  // Shared with the encoder, which prepares its pictures from it.
  std::shared_ptr<win::DesktopCopy> copy_ = std::make_shared<win::DesktopCopy>();
  std::vector<std::uint8_t> shape_buffer_ = std::vector<std::uint8_t>(POINTER_SHAPE_BUFFER_START);
  std::optional<PointerShape> shape_;
};

}  // namespace

std::expected<std::unique_ptr<ScreenCapture>, DeviceError> open_screen_capture(const OutputInfo& monitor) {
  if (auto nvidia = require_nvidia(monitor); !nvidia) return std::unexpected(nvidia.error());
  if (!monitor.platform || !monitor.platform->output) {
    return std::unexpected(DeviceError::returned_nothing("the monitor has no DXGI output"));
  }
  auto device = create_device_on_adapter(monitor);
  if (!device) return std::unexpected(device.error());
  auto duplication = win::duplicate_output(monitor.platform->output.get(), *device);
  if (!duplication) return std::unexpected(duplication.error());
  return std::make_unique<DuplicationCapture>(monitor.platform->output, std::move(*device), std::move(*duplication));
}

}  // namespace glw
