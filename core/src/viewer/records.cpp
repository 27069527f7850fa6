/*
 * Routines the viewer's threads use on their shared records. The decoder and the render thread
 * pass three plane slots back and forth through one atomic byte, `latest_slot`, which holds the
 * slot number in bits 0-1 and a fresh flag in bit 2. Status, queued commands and the single
 * pending plane request each sit behind their own mutex. Status changes and plane requests wake
 * the pages through `status_event`; commands wake the session through `command_event`.
 */
#include "viewer/records.hpp"

#include <utility>

#include "app/end_request.hpp"

namespace glw {

std::shared_ptr<StreamShared> new_stream_shared(MuteCell mute, VolumeCell volume) {
  return std::make_shared<StreamShared>(std::move(mute), std::move(volume));
}

std::uint8_t publish_plane_slot(StreamShared& shared, std::uint8_t slot, std::uint32_t frame, std::uint32_t width,
                                std::uint32_t height) {
  if (slot < PLANE_SLOT_COUNT) {
    shared.slot_frames[slot].store(frame, std::memory_order_relaxed);
    // Packs the size so the render thread can split it with `>> 16` and `& 0xFFFF`. For example,
    // 1920x1080 packs to 0x07800438.
    shared.slot_sizes[slot].store((width << 16) | (height & 0xFFFF), std::memory_order_relaxed);
  }
  // acq_rel: the pixels written into `slot` go out with it, and the slot we get back was
  // released by the render thread before it handed it over.
  const std::uint8_t old =
      shared.latest_slot.exchange(static_cast<std::uint8_t>((slot & 3) | LATEST_SLOT_FRESH), std::memory_order_acq_rel);
  shared.frame_ready.set();
  // The fresh bit is stripped, leaving the slot the render thread last handed over. If the
  // previous publish was never taken, that unshown slot comes back for reuse instead.
  return old & 3;
}

std::optional<std::uint8_t> take_plane_slot(StreamShared& shared, std::uint8_t shown) {
  // Without the fresh bit nothing new has been published since the last take. The exchange below
  // stores `shown` with the bit clear, so the next call returns nothing until the decoder
  // publishes again.
  if ((shared.latest_slot.load(std::memory_order_acquire) & LATEST_SLOT_FRESH) == 0) return std::nullopt;
  const std::uint8_t old = shared.latest_slot.exchange(shown & 3, std::memory_order_acq_rel);
  return old & 3;
}

std::shared_ptr<ViewerShared> new_viewer_shared(bool mute, std::uint8_t volume,
                                                const std::atomic<std::uint8_t>* process_stop, ViewerStatus first) {
  auto s = std::make_shared<ViewerShared>();
  s->mute = std::make_shared<std::atomic<bool>>(mute);
  s->volume = std::make_shared<std::atomic<std::uint8_t>>(volume);
  s->process_stop = process_stop;
  s->status = std::move(first);
  return s;
}

void set_status(ViewerShared& shared, ViewerStatus status) {
  ViewerStatus old;
  {
    std::lock_guard lock(shared.status_mutex);
    // Only the swap happens under the lock, so readers copying the status are held up only
    // briefly.
    old = std::exchange(shared.status, std::move(status));
  }
  // The old status (a watch's reference, a page's text) is released outside the lock.
  shared.status_event.set();
}

ViewerStatus read_status(ViewerShared& shared) {
  std::lock_guard lock(shared.status_mutex);
  return shared.status;
}

void push_command(ViewerShared& shared, ViewerCommand command) {
  // The stop flags are raised before the command is queued, so a thread that only polls them
  // reacts before it ever takes the queue.
  if (std::holds_alternative<CommandCancel>(command)) {
    shared.stop.store(1, std::memory_order_release);
  } else if (std::holds_alternative<CommandLeave>(command)) {
    // The viewer ends (its window closed, Esc, the stop flag, a page's Leave): the bound starts.
    ask_process_end();
    shared.stop.store(1, std::memory_order_release);
    shared.leave.store(1, std::memory_order_release);
  }
  {
    std::lock_guard lock(shared.command_mutex);
    shared.commands.push_back(std::move(command));
  }
  shared.command_event.set();
}

std::vector<ViewerCommand> take_commands(ViewerShared& shared) {
  std::lock_guard lock(shared.command_mutex);
  // Hands over every queued command in push order and leaves an empty queue behind.
  return std::exchange(shared.commands, {});
}

std::future<PlaneReply> post_plane_request(ViewerShared& shared, std::uint32_t width, std::uint32_t height) {
  auto promise = std::make_shared<std::promise<PlaneReply>>();
  auto future = promise->get_future();
  {
    std::lock_guard lock(shared.plane_mutex);
    // A newer request replaces one that was never taken; the replaced promise is destroyed
    // unanswered.
    shared.plane_request = PlaneRequest{width, height, std::move(promise)};
  }
  // Uses the same event the page and watching waits listen on, so the render thread takes the
  // request on its next turn.
  shared.status_event.set();
  return future;
}

std::optional<PlaneRequest> take_plane_request(ViewerShared& shared) {
  std::lock_guard lock(shared.plane_mutex);
  return std::exchange(shared.plane_request, std::nullopt);
}

}  // namespace glw
