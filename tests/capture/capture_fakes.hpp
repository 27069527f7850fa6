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
};

inline ScriptStep new_image(Bgra colour = {0, 0, 255}, std::uint64_t wait_us = 1'000) {
  return {AcquireStatus::Frame, true, colour, false, 0, 0, true, wait_us};
}
inline ScriptStep pointer_move(std::int32_t x, std::int32_t y, std::uint64_t wait_us = 1'000) {
  return {AcquireStatus::Frame, false, {}, true, x, y, true, wait_us};
}
inline ScriptStep access_lost() { return {AcquireStatus::AccessLost}; }

class ScriptedCapture final : public ScreenCapture {
 public:
  ScriptedCapture(FakeClock& clock, std::uint32_t width, std::uint32_t height, std::deque<ScriptStep> script)
      : clock_(clock), picture_(width, height) {
    mode_.width = width;
    mode_.height = height;
    script_ = std::move(script);
  }

  const CaptureMode& mode() const override { return mode_; }

  std::expected<AcquireResult, DeviceError> acquire(std::uint32_t timeout_ms) override {
    timeouts.push_back(timeout_ms);
    if (script_.empty() && stop_when_done != nullptr) *stop_when_done = 1;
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
    return result;
  }

  DesktopImage image() const override { return has_image_ ? picture_.view() : DesktopImage{}; }

  std::expected<PointerShape, DeviceError> pointer_shape(std::vector<std::uint8_t>&) override {
    return PointerShape{0, 0, 0, PointerShapeKind::Color};
  }

  std::vector<std::uint32_t> timeouts;
  std::atomic<std::uint8_t>* stop_when_done = nullptr;  // raised once the script has run out

 private:
  FakeClock& clock_;
  CaptureMode mode_;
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

// Shared between a test and the encoders its pipeline opens.
struct EncoderLog {
  std::vector<EncoderPlan> plans;
  std::vector<EncodeCall> encodes;
  std::vector<std::uint32_t> bitrates;
  std::deque<std::size_t> sizes;  // scripted output sizes; 1000 bytes when empty
  bool refuse_idr = false;        // pretend the encoder never delivers a forced IDR
  std::uint64_t encode_us = 2'000;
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
