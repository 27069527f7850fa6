// The capture seam on DXGI desktop duplication. Each new desktop image is copied on the GPU
// into a shader-readable texture and the duplication's frame is handed back at once; the
// in-memory image the seam promises is read back from that copy only when someone asks for it,
// so frames that the pacing skips cost no read-back.
#include "platform/screen_capture.hpp"

#include <cstring>

#include "base/log.hpp"
#include "base/clock_math.hpp"
#include "platform/duplication_rules.hpp"
#include "platform/win/capture_device.hpp"
#include "platform/win/desktop_duplication.hpp"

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
  DuplicationCapture(D3dDevice device, win::DuplicationMode duplication)
      : device_(std::move(device)), duplication_(std::move(duplication)) {
    mode_.width = duplication_.width;
    mode_.height = duplication_.height;
    mode_.refresh_numerator = duplication_.refresh_numerator;
    mode_.refresh_denominator = duplication_.refresh_denominator;
    mode_.rotation = rotation_from_dxgi(duplication_.rotation);
    win::set_thread_capture_device(device_);  // the encoder this thread opens next runs here
  }
  ~DuplicationCapture() override { win::clear_thread_capture_device(device_); }

  const CaptureMode& mode() const override { return mode_; }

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

  DesktopImage image() const override {
    if (!copy_.texture || !format_) return {};
    if (!read_back_current_ && !read_back()) {
      // Warned once per run of failures: the frame goes out without a new picture.
      if (!read_back_failing_) GLW_WARN("reading the desktop image back from the GPU failed");
      read_back_failing_ = true;
      return {};
    }
    read_back_failing_ = false;
    return DesktopImage{pixels_.data(), row_bytes_, copy_.width, copy_.height, *format_};
  }

  bool has_image() const override { return copy_.texture && format_; }

  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) override {
    if (!shape_) return std::unexpected(DeviceError::returned_nothing("GetFramePointerShape gave no shape"));
    buffer.resize(grown_shape_buffer(buffer.size(), shape_buffer_.size()));
    std::memcpy(buffer.data(), shape_buffer_.data(), shape_buffer_.size());
    return *shape_;
  }

 private:
  std::expected<void, DeviceError> take_image(ID3D11Texture2D* texture) {
    const bool first = !copy_.texture;
    if (auto copied = win::copy_to_shader_texture(copy_, device_, texture); !copied) return copied;
    if (first) {
      GLW_INFO("desktop frames arrive as {}x{} {}, rotation {}", copy_.width, copy_.height,
               dxgi_format_text(static_cast<std::uint32_t>(copy_.format)), dxgi_rotation_text(duplication_.rotation));
    }
    format_ = desktop_format_from_dxgi(static_cast<std::uint32_t>(copy_.format));
    read_back_current_ = false;
    return {};
  }

  // The desktop copy into memory through a staging texture of its size and format.
  bool read_back() const {
    if (!staging_ || staging_width_ != copy_.width || staging_height_ != copy_.height ||
        staging_format_ != copy_.format) {
      D3D11_TEXTURE2D_DESC desc{};
      desc.Width = copy_.width;
      desc.Height = copy_.height;
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      desc.Format = copy_.format;
      desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_STAGING;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      staging_.reset();
      if (FAILED(device_.device->CreateTexture2D(&desc, nullptr, staging_.put())) || !staging_) return false;
      staging_width_ = copy_.width;
      staging_height_ = copy_.height;
      staging_format_ = copy_.format;
    }
    device_.context->CopyResource(staging_.get(), copy_.texture.get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(device_.context->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
    row_bytes_ = std::size_t{copy_.width} * desktop_format_bytes(*format_);
    pixels_.resize(row_bytes_ * copy_.height);
    const auto* src = static_cast<const std::uint8_t*>(mapped.pData);
    for (std::uint32_t y = 0; y < copy_.height; ++y) {
      std::memcpy(pixels_.data() + row_bytes_ * y, src + std::size_t{mapped.RowPitch} * y, row_bytes_);
    }
    device_.context->Unmap(staging_.get(), 0);
    read_back_current_ = true;
    return true;
  }

  D3dDevice device_;
  win::DuplicationMode duplication_;
  CaptureMode mode_;
  win::DesktopCopy copy_;
  std::optional<DesktopFormat> format_;
  std::vector<std::uint8_t> shape_buffer_ = std::vector<std::uint8_t>(POINTER_SHAPE_BUFFER_START);
  std::optional<PointerShape> shape_;
  // The read-back, made when image() is asked for a copy it has not read yet.
  mutable win::ComRef<ID3D11Texture2D> staging_;
  mutable std::uint32_t staging_width_ = 0, staging_height_ = 0;
  mutable DXGI_FORMAT staging_format_ = DXGI_FORMAT_UNKNOWN;
  mutable std::vector<std::uint8_t> pixels_;
  mutable std::size_t row_bytes_ = 0;
  mutable bool read_back_current_ = false;
  mutable bool read_back_failing_ = false;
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
  return std::make_unique<DuplicationCapture>(std::move(*device), std::move(*duplication));
}

}  // namespace glw
