#pragma once
// The capture_encode thread of a share: the capture pipeline fed by the share's free send
// buffers and feeding its sender queue, on the system's capture source and encoder (X11 and
// libx265 on Linux).
#include <cstdint>
#include <optional>
#include <span>

#include "host/capture_thread.hpp"
#include "host/run_host.hpp"

namespace glw {

// The send buffers and the sender queue of a share as the pipeline sees them. A buffer taken
// for a frame that was not sent stays here and is used again before the free ring is asked.
class RingOutlet final : public FrameOutlet {
 public:
  RingOutlet(RingConsumer<SendBuffer>& free_buffers, RingProducer<PacketizedFrame>& frames, Parker* sender)
      : free_(free_buffers), frames_(frames), sender_(sender) {}

  std::span<std::uint8_t> buffer() override;
  bool push(const FragmentedFrame& fragments, std::uint32_t frame, bool config_changed) override;

  bool holds_buffer() const { return held_.has_value(); }

 private:
  RingConsumer<SendBuffer>& free_;
  RingProducer<PacketizedFrame>& frames_;
  Parker* sender_;
  std::optional<SendBuffer> held_;
};

// The thread body with the capture's system parts given (tests script them).
HostResult run_capture_encode(CaptureEncodeIo io, const CaptureSystem& system);

// The thread body on this system's monitors, capture and encoder.
HostResult run_capture_encode(CaptureEncodeIo io);

}  // namespace glw
