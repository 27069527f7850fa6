#pragma once
// The decoder thread's decisions, one decode-ring entry at a time: size markers re-create the
// decoder, frames are fed (skipping to a keyframe after trouble), pictures go into the free
// plane slot and are published, and the decoder's own latency is measured. run_decoder is the
// thread's thin loop around it.
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "app/ring.hpp"
#include "platform/clock.hpp"
#include "platform/video_decoder.hpp"
#include "viewer/latency_ring.hpp"
#include "viewer/log_hook.hpp"
#include "viewer/records.hpp"
#include "viewer/viewer_run.hpp"

namespace glw {

struct DecoderPorts {
  DecoderSession* session = nullptr;
  std::vector<PlaneSlot*> slots;  // the plane slots the render thread made, in order
  std::uint32_t plane_width = 0;
  std::uint32_t plane_height = 0;
  std::uint32_t limit_width = 0;  // the largest picture the decoder takes
  std::uint32_t limit_height = 0;
  std::shared_ptr<StreamShared> stream;
  RingConsumer<FrameEntry>* decode = nullptr;
  RingProducer<FrameEntry>* returns = nullptr;
  Clock* clock = &system_clock();  // read around the codec call
  LogHook log;
};

class DecoderLoop {
 public:
  enum class Turn : std::uint8_t { Idle, Worked };

  explicit DecoderLoop(DecoderPorts ports) : ports_(std::move(ports)) {}

  // Updates the latency report, then takes one entry off the decode ring; Idle when there was
  // none. An error ends the thread.
  std::expected<Turn, ViewerError> step(std::uint64_t now);

  bool resync() const { return resync_; }
  std::uint8_t next_slot() const { return next_slot_; }
  const LatencyRing& latency() const { return latency_; }

 private:
  // Handles a frame; an error ends the thread once the entry went back.
  std::expected<void, ViewerError> decode(const FrameEntry& entry, std::uint64_t now);
  void give_back(FrameEntry entry);

  DecoderPorts ports_;
  bool resync_ = false;
  std::uint8_t next_slot_ = 0;
  std::uint32_t failures_seen_ = 0;
  LatencyRing latency_;
  Throttle feed_warning_;
};

// Parks for at most `timeout_us` unless unparked first (the receiver's push unparks).
class DecoderParker {
 public:
  virtual ~DecoderParker() = default;
  virtual void park(std::uint64_t timeout_us) = 0;
  virtual void unpark() = 0;
};

// The decoder thread's body: raises its priority, attaches the plane slots to the session (a
// failure ends the thread), turns the loop until the watch stops, and ends the session's watch.
ViewerResult run_decoder(DecoderPorts ports, Clock& clock, DecoderParker& parker);

// A DecoderParker on the watch's own event.
class DecoderEventParker final : public DecoderParker {
 public:
  void park(std::uint64_t timeout_us) override { event_.wait_for(std::chrono::microseconds(timeout_us)); }
  void unpark() override { event_.set(); }

 private:
  AutoResetEvent event_;
};

}  // namespace glw
