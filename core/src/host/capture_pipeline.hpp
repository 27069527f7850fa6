#pragma once
// The capture thread's loop and its frame step, free of any device: it acquires from a
// ScreenCapture, holds the newest desktop state until its pacing slot, then prepares it into an
// encoder input, encodes, fragments into a send buffer and hands the frame on. Encoders, send
// buffers and the clock arrive through small interfaces, so tests script every one of them.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/rate_limit.hpp"
#include "app/trace.hpp"
#include "host/capture_pacing.hpp"
#include "host/encoder_setup.hpp"
#include "host/host_shared.hpp"
#include "host/pointer_shape.hpp"
#include "host/prep_fast.hpp"
#include "platform/clock.hpp"
#include "platform/screen_capture.hpp"
#include "proto/media.hpp"

namespace glw {

// One encoded picture, readable until release_output().
struct EncodedOutput {
  std::span<const std::uint8_t> bytes;
  bool idr = false;
  std::uint64_t frame_index = 0;  // the encoder's count of pictures before this one
};

// The encoder and its inputs. Inputs in memory (x265 on Linux) are prepared by the pipeline on
// the CPU from the capture's image; inputs on the GPU (NVENC on Windows) are prepared by the
// encoder itself from the desktop image its capture keeps there.
class CaptureEncoder {
 public:
  virtual ~CaptureEncoder() = default;
  virtual std::uint32_t kbps() const = 0;
  virtual std::uint32_t input_count() const = 0;
  // Where the CPU prep pass writes input `index`; a target without planes when there is none.
  virtual Nv12Target input(std::uint32_t index) = 0;
  virtual std::expected<EncodedOutput, std::string> encode(std::uint32_t index, bool force_idr,
                                                           std::uint32_t timeout_ms) = 0;
  virtual void release_output() = 0;
  virtual std::expected<void, std::string> set_bitrate(std::uint32_t kbps) = 0;

  // True when the encoder prepares its inputs itself; the pipeline then hands it the pointer
  // and never reads the capture's image.
  virtual bool prepares_inputs() const { return false; }
  // New pointer planes for an encoder that prepares its inputs (uploaded once per shape).
  virtual void set_pointer_planes(const CursorPlanes&) {}
  // Prepares the capture's latest image with the pointer into input `index`.
  virtual std::expected<void, std::string> prepare_input(std::uint32_t /*index*/, const PointerState& /*pointer*/,
                                                         float /*white*/) {
    return {};
  }
};

// The capture information the sender turns into Config messages: the encoded sizes (each at
// most 8192, so the 16-bit fields always hold them), the rate and the generation.
CaptureInfo capture_info_for(const StreamSizes& sizes, std::uint32_t fps, std::uint8_t generation);

// What an encoder is opened with: the encoded (even) size, the maximum, the rate.
struct EncoderPlan {
  FrameSize picture;
  FrameSize maximum;
  std::uint32_t fps = 0;
  std::uint32_t kbps = 0;
  friend bool operator==(const EncoderPlan&, const EncoderPlan&) = default;
};

// The send buffers and the sender's queue.
class FrameOutlet {
 public:
  virtual ~FrameOutlet() = default;
  // The buffer for the next frame: the one kept from a dropped frame, else a free one; empty
  // when every buffer is with the sender.
  virtual std::span<std::uint8_t> buffer() = 0;
  // Queues the frame written into the current buffer and wakes the sender; false when the queue
  // is full, and the buffer then stays here for the next frame.
  virtual bool push(const FragmentedFrame& fragments, std::uint32_t frame, bool config_changed) = 0;
};

struct CaptureOptions {
  std::size_t monitor_index = 0;
  std::string monitor_name;
  std::optional<std::uint32_t> fps_cap;
  std::optional<std::uint32_t> bitrate_kbps;
  bool hdr = false;  // the monitor shows an HDR desktop
};

// Opens the encoder for a capture's pictures (on Windows on the capture's own device).
using OpenCaptureEncoder =
    std::function<std::expected<std::unique_ptr<CaptureEncoder>, std::string>(ScreenCapture&, const EncoderPlan&)>;

struct CaptureDevices {
  OpenCaptureEncoder open_encoder;
  // The monitor's native size, when it can be read.
  std::function<std::optional<FrameSize>()> native_size;
  // SDR white on an HDR desktop as a multiple of 80 nits, when the system says.
  std::function<std::optional<float>()> white_level;
};

class CapturePipeline {
 public:
  CapturePipeline(HostShared& shared, Clock& clock, FrameOutlet& outlet, CaptureOptions options,
                  CaptureDevices devices, std::unique_ptr<ScreenCapture> capture);

  // Fixes the rates, opens the encoder, publishes the stream and logs what is captured.
  std::expected<void, std::string> start();
  // One turn of the loop: acquire, hold, encode when the pacing allows.
  std::expected<void, std::string> turn();
  // Turns until the stop flag rises or an error ends the capture.
  std::expected<void, std::string> run();

  // The frame step; public so that tests can drive it with a held frame of their own.
  std::expected<void, std::string> capture_step();

  struct HeldFrame {
    std::uint64_t capture_us = 0, acquire_us = 0, copy_us = 0;
  };
  void hold(HeldFrame frame) { held_ = frame; }
  const std::optional<HeldFrame>& held() const { return held_; }
  std::uint64_t interval_us() const { return interval_; }
  std::uint32_t fps() const { return fps_; }
  std::uint8_t generation() const { return generation_; }
  bool config_changed() const { return config_changed_; }
  FrameSize maximum() const { return maximum_; }
  std::optional<std::uint64_t> last_send_us() const { return last_send_; }
  std::optional<std::uint64_t> last_idr_us() const { return last_idr_; }
  const BitrateFollower& bitrate() const { return bitrate_; }

 private:
  std::expected<void, std::string> setup_encoder();
  void read_white_level();
  std::expected<void, std::string> recreate();
  std::expected<void, std::string> prepare(std::uint32_t input);
  void drop_frame();

  HostShared& shared_;
  Clock& clock_;
  FrameOutlet& outlet_;
  CaptureOptions options_;
  CaptureDevices devices_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<CaptureEncoder> encoder_;

  std::optional<std::uint64_t> last_send_;
  std::uint64_t interval_ = 1'000'000;
  std::uint32_t fps_ = 1;
  std::optional<HeldFrame> held_;
  std::optional<std::uint64_t> last_idr_;
  BitrateFollower bitrate_;
  CursorPlanes cursor_;
  PointerState pointer_;
  std::vector<std::uint8_t> shape_buffer_ = std::vector<std::uint8_t>(CURSOR_PLANE_BYTES);
  PrepScratch scratch_;
  std::uint32_t next_input_ = 0;
  std::uint32_t frame_base_ = 0;
  std::uint32_t next_frame_ = 0;
  bool config_changed_ = false;
  std::uint8_t generation_ = 0;
  FrameSize desktop_;
  Rotation rotation_ = Rotation::Identity;  // the mode's turn when the encoder was set up
  FrameSize maximum_;
  float white_ = 1.0f;
  // One warning per second per site, timed by the pipeline's clock.
  RateLimit no_buffer_warning_, oversized_warning_, fragment_warning_, queue_full_warning_;
};

}  // namespace glw
