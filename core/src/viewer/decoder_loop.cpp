/*
 * Drives the decoder thread. run_decoder raises its priority and attaches the plane slots. It then
 * calls DecoderLoop::step until the stream stops, parking for up to 50 ms after an idle turn. Each
 * step publishes the latency report, then pops one decode-ring entry. A size marker re-creates the
 * session within the limits. A frame is fed, its picture copied into the next plane slot and
 * published, and its buffer handed back on the return ring. A feed error or a changed failure
 * count sets resync_, which drops frames until the next keyframe.
 */
#include "viewer/decoder_loop.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/threads.hpp"

namespace glw {

// An entry with no buffer, or any entry when there is no return ring, is simply dropped; the
// push's result is ignored.
void DecoderLoop::give_back(FrameEntry entry) {
  // A full return ring frees the buffer here.
  if (entry.buffer && ports_.returns != nullptr) (void)ports_.returns->push(std::move(entry));
}

std::expected<DecoderLoop::Turn, ViewerError> DecoderLoop::step(std::uint64_t now) {
  auto& stream = *ports_.stream;
  // Refreshed before the pop, so idle turns update decode_latency too.
  latency_.update(now);
  stream.decode_latency.store(latency_.packed(), std::memory_order_relaxed);

  auto popped = ports_.decode->pop();
  if (!popped) return Turn::Idle;
  FrameEntry entry = std::move(*popped);

  if (entry.is_size_marker()) {
    // Marker sizes are clamped to the decoder's limits: a 5120-wide marker with limit_width 3840
    // re-creates at 3840.
    const std::uint32_t w = std::min(entry.marker_width(), ports_.limit_width);
    const std::uint32_t h = std::min(entry.marker_height(), ports_.limit_height);
    if (auto made = ports_.session->recreate(w, h); !made) return std::unexpected(ViewerError::from_gpu(made.error()));
    // Both the keyframe wait and the failure count seen so far are cleared along with the new
    // session.
    resync_ = false;
    failures_seen_ = 0;
    return Turn::Worked;
  }

  // The entry goes back on the return ring before any decode error is passed up.
  auto result = decode(entry, now);
  give_back(std::move(entry));
  if (!result) return std::unexpected(std::move(result.error()));
  return Turn::Worked;
}

std::expected<void, ViewerError> DecoderLoop::decode(const FrameEntry& entry, std::uint64_t now) {
  auto& stream = *ports_.stream;
  auto& session = *ports_.session;
  // With no decoder, or while waiting for a keyframe, the frame is skipped without error; a
  // keyframe ends the wait.
  if (!session.has_decoder() || (resync_ && !entry.keyframe())) return {};
  resync_ = false;

  // Our own clock reading, whether or not the trace still holds this frame's slot.
  Clock& clock = *ports_.clock;
  // Taking the max keeps submitted from falling below the step's now.
  const std::uint64_t submitted = std::max(now, clock.now_us());
  stream.trace.stamp(entry.frame, ViewerTrace::DecodeSubmit, submitted);

  // A length beyond the buffer is never read: the decoder gets an empty access unit.
  std::span<const std::uint8_t> unit;
  // A missing buffer or a length over capacity leaves unit empty.
  if (entry.length <= entry.capacity && entry.buffer) unit = std::span(entry.buffer.data(), entry.length);
  auto fed = session.feed(unit, static_cast<std::int64_t>(entry.frame));
  if (!fed) {
    // Only the warning is throttled; resync_ and the error count move on every failed feed.
    if (feed_warning_.allow(now))
      emit_log(ports_.log, LogLevel::Warn, fmt::format("decoding frame {}: {}", entry.frame, fed.error().text()));
    resync_ = true;
    stream.decode_errors.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  // Any change in the session's failure count, not only a rise, counts as one error and starts a
  // resync.
  if (const auto failures = session.decode_failures(); failures != failures_seen_) {
    failures_seen_ = failures;
    resync_ = true;
    stream.decode_errors.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  // An oversized stream only raises the flag; nothing is published for this frame.
  if (session.too_large()) {
    stream.size_rejected.store(1, std::memory_order_relaxed);
    return {};
  }
  // A feed can succeed without a picture ready yet; there is nothing to publish then.
  if (!fed->has_value()) return {};

  const DecodedPicture& picture = **fed;
  // A timestamp outside 0..0xFFFFFFFF is stamped as frame 0.
  const std::uint32_t frame =
      picture.timestamp >= 0 && picture.timestamp <= 0xFFFFFFFFll ? static_cast<std::uint32_t>(picture.timestamp) : 0;
  stream.trace.stamp(frame, ViewerTrace::DecodeDone, clock.now_us());
  if (picture.width > ports_.plane_width || picture.height > ports_.plane_height)
    return std::unexpected(ViewerError::planes_outgrown());
  if (next_slot_ >= ports_.slots.size() || ports_.slots[next_slot_] == nullptr)
    return std::unexpected(ViewerError::message(MSG_PLANE_SLOT_OUT_OF_RANGE));
  if (auto copied = session.copy_to_slot(picture, *ports_.slots[next_slot_]); !copied)
    return std::unexpected(ViewerError::from_gpu(copied.error()));
  stream.trace.stamp(frame, ViewerTrace::InteropDone, clock.now_us());
  // publish_plane_slot returns the slot index to fill next.
  next_slot_ = publish_plane_slot(stream, next_slot_, frame, picture.width, picture.height);
  const std::uint64_t done = std::max(submitted, clock.now_us());
  // done is at least submitted, so the difference never wraps; it is clamped to 32 bits.
  latency_.record(static_cast<std::uint32_t>(std::min<std::uint64_t>(done - submitted, 0xFFFFFFFF)), done);
  return {};
}

ViewerResult run_decoder(DecoderPorts ports, Clock& clock, DecoderParker& parker) {
  if (auto p = set_current_thread_priority(ThreadPriority::Highest); !p)
    emit_log(ports.log, LogLevel::Warn, fmt::format("decoder priority: {}", p.error().text));
  auto stream = ports.stream;
  ports.clock = &clock;
  DecoderSession& session = *ports.session;
  // A failed attach ends the watch by hand, since the guard below is not yet in place.
  if (auto attached = session.attach_slots(ports.slots); !attached) {
    session.end_watch();
    return std::unexpected(ViewerError::from_gpu(attached.error()));
  }
  // However the thread ends, the decoder and the slots' ties go with the watch.
  struct EndWatch {
    DecoderSession& session;
    ~EndWatch() { session.end_watch(); }
  } end_watch{session};
  DecoderLoop loop(std::move(ports));
  while (!stream->stopped()) {
    auto turn = loop.step(clock.now_us());
    if (!turn) return std::unexpected(std::move(turn.error()));
    // Only an idle turn parks, for at most 50 000 us; an unpark from the receiver cuts it short.
    if (*turn == DecoderLoop::Turn::Idle) parker.park(50'000);
  }
  return {};
}

}  // namespace glw
