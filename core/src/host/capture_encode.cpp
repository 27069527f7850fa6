/*
 * Adapts a share's rings to the capture pipeline. RingOutlet lends one send buffer at a time from
 * the free ring and returns filled frames on the sender queue, waking the sender.
 * run_capture_encode assembles the request and runs the capture thread with it.
 */
#include "host/capture_encode.hpp"

#include "host/seam_encoder.hpp"

namespace glw {

std::span<std::uint8_t> RingOutlet::buffer() {
  // A buffer kept from a refused push is reused before the free ring is popped. An empty span
  // means every buffer is out.
  if (!held_) held_ = free_.pop();
  return held_ ? held_->span() : std::span<std::uint8_t>{};
}

bool RingOutlet::push(const FragmentedFrame& fragments, std::uint32_t frame, bool config_changed) {
  if (!held_) return false;
  std::optional<PacketizedFrame> refused =
      frames_.push(PacketizedFrame{std::move(*held_), fragments, frame, config_changed});
  // held_ is emptied after the move, so the next buffer() pops a new one unless the refusal below
  // puts this one back.
  held_.reset();
  if (refused) {
    held_ = std::move(refused->buffer);  // the queue is full: keep the buffer for the next frame
    return false;
  }
  // The sender is woken only when a frame was actually queued.
  if (sender_ != nullptr) sender_->unpark();
  return true;
}

HostResult run_capture_encode(CaptureEncodeIo io, const CaptureSystem& system) {
  RingOutlet outlet(io.free_buffers, io.frames, io.sender);
  CaptureRequest request;
  request.monitor = io.monitor;
  request.fps_cap = io.fps;
  request.bitrate_kbps = io.bitrate_kbps;
  // Without a clock given, the thread runs on the system clock.
  Clock& clock = io.clock != nullptr ? *io.clock : system_clock();
  auto ran = run_capture_thread(*io.shared, clock, outlet, request, system);
  if (!ran) return std::unexpected(HostError::message(std::move(ran.error())));
  return {};
}

HostResult run_capture_encode(CaptureEncodeIo io) {
  return run_capture_encode(std::move(io), system_capture(open_seam_encoder));
}

}  // namespace glw
