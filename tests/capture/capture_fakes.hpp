#pragma once
// Stand-ins around the capture pipeline: a capture source that plays a script, an encoder that
// records what it is asked and answers with scripted sizes, and send buffers with a queue that
// can be made to stall.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/prep_images.hpp"
#include "host/capture_pipeline.hpp"
#include "support/fake_clock.hpp"

namespace glw::test {

// One acquire's answer. A Frame with `image` repaints the desktop in that colour.
struct ScriptStep {
  AcquireStatus status = AcquireStatus::Timeout;
  bool image = false;
  Bgra colour{0, 0, 255};
  bool pointer = false;
  std::int32_t x = 0, y = 0;
  bool visible = true;
  std::uint64_t wait_us = 0;  // how long the acquire takes when it brings something
  bool shape = false;         // a new 16 x 16 colour pointer shape
};

inline ScriptStep new_image(Bgra colour = {0, 0, 255}, std::uint64_t wait_us = 1'000) {
  return {AcquireStatus::Frame, true, colour, false, 0, 0, true, wait_us};
}
inline ScriptStep pointer_move(std::int32_t x, std::int32_t y, std::uint64_t wait_us = 1'000) {
  return {AcquireStatus::Frame, false, {}, true, x, y, true, wait_us};
}
inline ScriptStep access_lost() { return {AcquireStatus::AccessLost}; }
inline ScriptStep pointer_shape_at(std::int32_t x, std::int32_t y, std::uint64_t wait_us = 1'000) {
  ScriptStep step = pointer_move(x, y, wait_us);
  step.shape = true;
  return step;
}

// What a recreation after access lost brings: the new mode and the script from then on, after
// `failures_first` failed attempts.
struct Recreation {
  std::uint32_t width = 0, height = 0;
  std::deque<ScriptStep> script;
  int failures_first = 0;
  Rotation rotation = Rotation::Identity;
};

class ScriptedCapture final : public ScreenCapture {
 public:
  ScriptedCapture(FakeClock& clock, std::uint32_t width, std::uint32_t height, std::deque<ScriptStep> script)
      : clock_(clock), picture_(width, height) {
    mode_.width = width;
    mode_.height = height;
    script_ = std::move(script);
  }

  const DesktopMode& mode() const override { return mode_; }

  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (script_.empty() && recreations.empty() && stop_when_done != nullptr) *stop_when_done = 1;
    if (script_.empty()) {  // a still desktop: the whole wait passes
      clock_.advance_us(std::uint64_t{timeout_ms} * 1000);
      return AcquireResult{AcquireStatus::Timeout, {}};
    }
    const ScriptStep step = script_.front();
    script_.pop_front();
    if (step.status == AcquireStatus::Timeout) {
      clock_.advance_us(std::uint64_t{timeout_ms} * 1000);
      return AcquireResult{AcquireStatus::Timeout, {}};
    }
    clock_.advance_us(std::min<std::uint64_t>(step.wait_us, std::uint64_t{timeout_ms} * 1000));
    AcquireResult result{step.status, {}};
    if (step.status != AcquireStatus::Frame) return result;
    if (step.image) {
      picture_ = BgraImage(mode_.width, mode_.height, step.colour);
      has_image_ = true;
      result.frame.present_us = clock_.now_us();
    }
    if (step.pointer) {
      result.frame.pointer_update_us = clock_.now_us();
      result.frame.pointer_x = step.x;
      result.frame.pointer_y = step.y;
      result.frame.pointer_visible = step.visible;
    }
    if (step.shape) result.frame.shape_bytes = SHAPE_SIDE * SHAPE_SIDE * 4;
    return result;
  }

  std::expected<void, DeviceError> recreate() override {
    ++recreate_calls;
    if (recreate_counter != nullptr) ++*recreate_counter;
    if (recreations.empty()) return std::unexpected(DeviceError::com("recreate", capture_windows_error(1)));
    Recreation& next = recreations.front();
    if (next.failures_first > 0) {
      --next.failures_first;
      return std::unexpected(DeviceError::com("recreate", capture_windows_error(1)));
    }
    if (next.width != mode_.width || next.height != mode_.height) has_image_ = false;
    mode_.width = next.width;
    mode_.height = next.height;
    mode_.rotation = next.rotation;
    script_ = std::move(next.script);
    recreations.pop_front();
    return {};
  }

  DesktopImage image() const override {
    ++image_reads;
    return has_image_ ? picture_.view() : DesktopImage{};
  }
  bool has_image() const override { return has_image_; }

  // An opaque white 16 x 16 square.
  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>& buffer) override {
    buffer.assign(std::size_t{SHAPE_SIDE} * SHAPE_SIDE * 4, 0xFF);
    return PointerShape{SHAPE_SIDE, SHAPE_SIDE, SHAPE_SIDE * 4, PointerShapeKind::Color};
  }

  static constexpr std::uint32_t SHAPE_SIDE = 16;
  std::vector<std::uint32_t> timeouts;
  std::atomic<std::uint8_t>* stop_when_done = nullptr;  // raised once the script has run out
  std::deque<Recreation> recreations;
  int recreate_calls = 0;
  int* recreate_counter = nullptr;  // counts recreations where the capture itself cannot be seen
  mutable int image_reads = 0;

 private:
  FakeClock& clock_;
  DesktopMode mode_;
  std::deque<ScriptStep> script_;
  BgraImage picture_;
  bool has_image_ = false;
};

struct EncodeCall {
  std::uint32_t input = 0;
  bool force_idr = false;
  std::uint64_t at_us = 0;
  std::uint8_t luma = 0;  // the input's first luma sample when encoded
};

// One prepare_input() asked of an encoder that prepares its own inputs.
struct PrepareCall {
  std::uint32_t input = 0;
  PointerState pointer;
  float white = 0;
};

// Shared between a test and the encoders its pipeline opens.
struct EncoderLog {
  std::vector<EncoderPlan> plans;
  std::vector<EncodeCall> encodes;
  std::vector<std::uint32_t> bitrates;
  std::deque<std::size_t> sizes;  // scripted output sizes; 1000 bytes when empty
  bool refuse_idr = false;        // pretend the encoder never delivers a forced IDR
  std::uint64_t encode_us = 2'000;
  // Like NVENC: the encoder prepares its inputs itself (on the GPU).
  bool prepares_inputs = false;
  std::vector<PrepareCall> prepares;
  std::vector<std::uint32_t> pointer_planes;  // the plane width of each upload
  std::optional<std::string> prepare_error;   // the next prepare fails with this
};

class RecordingEncoder final : public CaptureEncoder {
 public:
  RecordingEncoder(FakeClock& clock, EncoderLog& log, const EncoderPlan& plan) : clock_(clock), log_(log), kbps_(plan.kbps) {
    for (auto& input : inputs_) input = std::make_unique<Nv12Buffer>(plan.picture.width, plan.picture.height);
  }

  std::uint32_t kbps() const override { return kbps_; }
  std::uint32_t input_count() const override { return 3; }
  Nv12Target input(std::uint32_t index) override { return index < 3 ? inputs_[index]->target() : Nv12Target{}; }

  std::expected<EncodedOutput, std::string> encode(std::uint32_t index, bool force_idr, std::uint32_t) override {
    log_.encodes.push_back({index, force_idr, clock_.now_us(), inputs_[index]->luma[0]});
    clock_.advance_us(log_.encode_us);
    std::size_t size = 1000;
    if (!log_.sizes.empty()) {
      size = log_.sizes.front();
      log_.sizes.pop_front();
    }
    bytes_.assign(size, 0x5A);
    const bool idr = (index_ == 0 || force_idr) && !(log_.refuse_idr && index_ != 0);
    return EncodedOutput{bytes_, idr, index_++};
  }
  void release_output() override {}
  std::expected<void, std::string> set_bitrate(std::uint32_t kbps) override {
    log_.bitrates.push_back(kbps);
    kbps_ = kbps;
    return {};
  }
  bool prepares_inputs() const override { return log_.prepares_inputs; }
  void set_pointer_planes(const CursorPlanes& planes) override { log_.pointer_planes.push_back(planes.width); }
  std::expected<void, std::string> prepare_input(std::uint32_t index, const PointerState& pointer,
                                                 float white) override {
    log_.prepares.push_back({index, pointer, white});
    if (log_.prepare_error) return std::unexpected(*std::exchange(log_.prepare_error, std::nullopt));
    return {};
  }

 private:
  FakeClock& clock_;
  EncoderLog& log_;
  std::uint32_t kbps_;
  std::unique_ptr<Nv12Buffer> inputs_[3];
  std::vector<std::uint8_t> bytes_;
  std::uint64_t index_ = 0;
};

struct PushedFrame {
  std::uint32_t frame = 0;
  bool config_changed = false;
  bool keyframe = false;
  std::uint32_t data_shards = 0;
  std::uint8_t generation = 0;
};

// Four send buffers; a pushed frame's buffer comes back only when the test says so.
class RecordingOutlet final : public FrameOutlet {
 public:
  std::span<std::uint8_t> buffer() override {
    if (!kept_) {
      if (free_ == 0) return {};
      --free_;
      kept_ = true;
      ++taken;
    }
    return bytes_;
  }
  bool push(const FragmentedFrame& fragments, std::uint32_t frame, bool config_changed) override {
    if (stalled) return false;
    pushed.push_back({frame, config_changed, fragments.header.keyframe(), fragments.data_shards,
                      fragments.header.generation});
    kept_ = false;
    ++free_;  // the sender sends at once and gives the buffer back
    return true;
  }

  bool stalled = false;
  int taken = 0;
  std::vector<PushedFrame> pushed;

 private:
  int free_ = 4;
  bool kept_ = false;
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(2'140'800);
};

}  // namespace glw::test
