/*
 * Rebuilds video frames from shard datagrams in a ring of SLOTS slots indexed by frame % SLOTS,
 * filling buffers taken from a fixed pool and repairing gaps with parity through fec_decode.
 * accept_video runs each datagram through restart detection, window advance, slot lookup, header
 * check, shard storage and completion. pop_frames then walks base_ forward, turning each frame
 * into a Completed or Lost event in a bounded ring drained by take_event. Buffers travel from pool
 * to slot to event and come back through return_buffer, so the pool only refills when callers
 * return them. Time is passed in as now; next_deadline tells the caller when a wait in pop_frames
 * can end.
 */
#include "proto/reassembly.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace glw {
namespace {

// Frame numbers wrap: a is after b when a - b, read as signed, is positive.
bool after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }
// before(0xFFFFFFFF, 1) is true, because 1 - 0xFFFFFFFF wraps to 2.
bool before(std::uint32_t a, std::uint32_t b) { return after(b, a); }
bool at_or_after(std::uint32_t a, std::uint32_t b) { return a == b || after(a, b); }

// Every field except shard_index must match. slot.first always holds shard_index 0, so comparing
// it would not be meaningful.
bool same_frame_header(const VideoHeader& a, const VideoHeader& b) {
  return a.frame == b.frame && a.frame_length == b.frame_length && a.capture_time == b.capture_time &&
         a.host_latency == b.host_latency && a.flags == b.flags && a.generation == b.generation &&
         a.reference == b.reference;
}

// No bounds check: callers must keep i below 64 times the word count.
bool test_bit(std::span<const std::uint64_t> bits, std::uint32_t i) { return (bits[i / 64] >> (i % 64)) & 1; }
void set_bit(std::span<std::uint64_t> bits, std::uint32_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

}  // namespace

std::string_view fmt_reassembly_error(ReassemblyError error) {
  switch (error) {
    case ReassemblyError::Stale: return "Stale";
    case ReassemblyError::Finished: return "Finished";
    case ReassemblyError::Duplicate: return "Duplicate";
    case ReassemblyError::Oversize: return "Oversize";
    case ReassemblyError::Inconsistent: return "Inconsistent";
    case ReassemblyError::NoBuffer: return "NoBuffer";
  }
  return "ReassemblyError";
}

// Half a frame period, clamped; a 60 fps period of 16666 us gives 8333 before clamping.
std::uint64_t jitter_wait_for_period(std::uint64_t frame_period_us) {
  return std::clamp<std::uint64_t>(frame_period_us / 2, MIN_JITTER_WAIT_US, MAX_JITTER_WAIT_US);
}

// max_frame_bytes is clamped to 1..MAX_FRAME_LENGTH, and each buffer holds a whole number of data
// shards, so recover_slot can zero-pad the last one in place.
Reassembler::Reassembler(std::uint32_t max_frame_bytes, std::size_t buffers, std::uint64_t frame_period_us)
    : max_frame_bytes_(std::clamp<std::uint32_t>(max_frame_bytes, 1, MAX_FRAME_LENGTH)),
      buffer_size_(std::size_t{data_shard_count(max_frame_bytes_)} * SHARD_PAYLOAD),
      pool_capacity_(buffers),
      jitter_wait_(jitter_wait_for_period(frame_period_us)),
      fec_work_(std::make_unique<FecWork>()) {
  // One bit per data shard, rounded up to whole words: 130 shards need 3 words.
  const std::size_t words = (data_shard_count(max_frame_bytes_) + 63) / 64;
  for (auto& slot : slots_) {
    slot.data_bits.assign(words, 0);
    // A failed allocation leaves parity empty; complete() reports it and create refuses the
    // object.
    auto parity = ByteArray::allocate(std::size_t{MAX_PARITY_SHARDS} * SHARD_PAYLOAD);
    if (parity) slot.parity = std::move(*parity);
  }
  pool_.reserve(buffers);
  for (std::size_t i = 0; i < buffers; ++i) pool_.emplace_back(buffer_size_);
}

// Returns nullptr when any parity area or pool buffer could not be allocated.
std::unique_ptr<Reassembler> Reassembler::create(std::uint32_t max_frame_bytes, std::size_t buffers,
                                                 std::uint64_t frame_period_us) {
  std::unique_ptr<Reassembler> reassembler(new Reassembler(max_frame_bytes, buffers, frame_period_us));
  if (!reassembler->complete()) return nullptr;
  return reassembler;
}

bool Reassembler::complete() const {
  return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.parity.empty(); }) &&
         std::all_of(pool_.begin(), pool_.end(), [](const FrameBuffer& buffer) { return static_cast<bool>(buffer); });
}

std::optional<std::uint32_t> Reassembler::latest() const {
  if (!latest_known_) return std::nullopt;
  return latest_;
}

// Returns Free when the ring slot holds a different frame that shares the same index.
SlotState Reassembler::slot_state(std::uint32_t frame) const {
  const Slot& slot = slots_[frame % SLOTS];
  return slot.state != SlotState::Free && slot.frame == frame ? slot.state : SlotState::Free;
}

std::optional<std::uint64_t> Reassembler::jitter_deadline() const {
  if (!jitter_started_) return std::nullopt;
  return jitter_start_ + jitter_wait_;
}

// Earliest of the jitter deadline and, for each collecting slot, its last arrival plus the jitter
// wait.
std::optional<std::uint64_t> Reassembler::next_deadline() const {
  std::optional<std::uint64_t> deadline = jitter_deadline();
  for (const auto& slot : slots_) {
    if (slot.state != SlotState::Collecting) continue;
    const std::uint64_t t = slot.last_arrival + jitter_wait_;
    if (!deadline || t < *deadline) deadline = t;
  }
  return deadline;
}

std::optional<std::uint32_t> Reassembler::announced() const {
  if (!announced_known_) return std::nullopt;
  return announced_;
}

// Buffers that are empty, of another size, or beyond the pool's capacity are refused and destroyed
// when the parameter leaves scope.
bool Reassembler::return_buffer(FrameBuffer buffer) {
  if (!buffer || buffer.capacity() != buffer_size_ || pool_.size() >= pool_capacity_) return false;
  pool_.push_back(std::move(buffer));
  return true;
}

void Reassembler::drop_event(ReassemblyEvent event) {
  if (event.buffer) return_buffer(std::move(event.buffer));
}

void Reassembler::free_slot(Slot& slot) {
  if (slot.buffer) return_buffer(std::move(slot.buffer));
  slot.buffer = FrameBuffer{};
  slot.state = SlotState::Free;
}

void Reassembler::free_all_slots() {
  for (auto& slot : slots_) free_slot(slot);
}

// A slot that was already collecting keeps its first header, so the frame's original flags (such
// as no-recovery) reach the Lost event. A free slot takes h instead.
void Reassembler::fail_slot(Slot& slot, std::uint32_t frame, const VideoHeader& h) {
  if (slot.state == SlotState::Free) {
    slot.first = h;
    slot.first.shard_index = 0;
  }
  if (slot.buffer) return_buffer(std::move(slot.buffer));
  slot.buffer = FrameBuffer{};
  slot.state = SlotState::Failed;
  slot.frame = frame;
}

// Queues KeyframeNeeded, because frames before the new base are never delivered.
void Reassembler::restart(std::uint32_t base, std::uint32_t latest) {
  free_all_slots();
  base_ = base;
  latest_ = latest;
  latest_shard_ = 0;
  latest_known_ = true;
  window_active_ = true;
  // A restarted numbering makes the old stale ids and the old announcement meaningless; kept,
  // they would restart the window again or give up frames the host has not sent yet.
  stale_ = {};
  announced_known_ = false;
  jitter_started_ = false;
  ReassemblyEvent event;
  event.kind = ReassemblyEvent::Kind::KeyframeNeeded;
  push_event(std::move(event));
}

void Reassembler::announce_sent(std::uint32_t frame) {
  announced_known_ = true;
  announced_ = frame;
}

// pop_frames runs even when accept fails, so a slot failed by this datagram is reported at once.
std::expected<void, ReassemblyError> Reassembler::accept_video(const VideoHeader& header,
                                                               std::span<const std::uint8_t> payload,
                                                               std::uint64_t now) {
  const auto result = accept(header, payload, now);
  // A frame this datagram completed (or failed) is handed on at once.
  pop_frames(now);
  return result;
}

std::expected<void, ReassemblyError> Reassembler::accept(const VideoHeader& h, std::span<const std::uint8_t> payload,
                                                         std::uint64_t now) {
  // The restart check comes first so that a far jump reopens the window before this datagram is
  // placed in it.
  if (auto far = restart_if_far(h.frame); !far) return far;
  if (!latest_known_) open_window(h.frame, h.shard_index);
  // Computed before advance_latest, which would otherwise make this datagram the latest.
  const bool reordered = before(h.frame, latest_) || (h.frame == latest_ && h.shard_index < latest_shard_);
  advance_latest(h.frame, h.shard_index, now);
  // Popping before slot lookup lets frames superseded by this datagram move base_, freeing ring
  // room for the frame.
  pop_frames(now);

  auto slot = slot_for(h, now, reordered);
  if (!slot) return std::unexpected(slot.error());
  if (auto opened = open_or_check_slot(**slot, h, now); !opened) return opened;
  if (auto stored = store_shard(**slot, h, payload); !stored) return stored;
  (*slot)->last_arrival = now;
  finish_if_whole(**slot);
  if (reordered) note_reordering(now);
  return {};
}

// A frame more than MAX_FRAMES_AHEAD ahead restarts the window at it at once. A frame more than
// MAX_FRAMES_BEHIND behind is recorded as a distinct stale id and refused, until every stale_
// entry is filled; the window then restarts spanning the lowest to the highest of those ids.
std::expected<void, ReassemblyError> Reassembler::restart_if_far(std::uint32_t frame) {
  if (!latest_known_ || frame == latest_) return {};
  if (after(frame, latest_) && frame - latest_ > MAX_FRAMES_AHEAD) {
    restart(frame, frame);
    return {};
  }
  // Frames ahead, or behind by no more than MAX_FRAMES_BEHIND, are handled by the normal path.
  if (!before(frame, latest_) || latest_ - frame <= MAX_FRAMES_BEHIND) return {};
  const bool held = std::any_of(stale_.begin(), stale_.end(), [frame](const StaleId& id) { return id.used && id.frame == frame; });
  if (!held) {
    for (auto& id : stale_) {
      if (!id.used) {
        id = {true, frame};
        break;
      }
    }
  }
  if (!std::all_of(stale_.begin(), stale_.end(), [](const StaleId& id) { return id.used; })) {
    return std::unexpected(ReassemblyError::Stale);
  }
  // Enough different frames far below the window: the host restarted its numbering lower.
  std::uint32_t lowest = stale_[0].frame;
  std::uint32_t highest = stale_[0].frame;
  for (const auto& id : stale_) {
    if (before(id.frame, lowest)) lowest = id.frame;
    if (after(id.frame, highest)) highest = id.frame;
  }
  restart(lowest, highest);
  return {};
}

void Reassembler::open_window(std::uint32_t frame, std::uint16_t shard) {
  free_all_slots();
  base_ = frame;
  latest_ = frame;
  latest_shard_ = shard;
  latest_known_ = true;
  window_active_ = true;
  stale_ = {};
  jitter_started_ = false;
}

// A newer frame marks as Superseded each collecting slot whose frame is at or before frame minus
// superseding_distance(now). Its buffer is returned at once, and pop_frames reports it as lost.
void Reassembler::advance_latest(std::uint32_t frame, std::uint16_t shard, std::uint64_t now) {
  if (frame == latest_) {
    latest_shard_ = std::max(latest_shard_, shard);
    return;
  }
  if (!after(frame, latest_)) return;
  latest_ = frame;
  latest_shard_ = shard;
  // A newer frame supersedes the ones it leaves behind.
  const std::uint32_t behind = frame - superseding_distance(now);
  for (auto& slot : slots_) {
    if (slot.state == SlotState::Collecting && !after(slot.frame, behind)) {
      free_slot(slot);
      slot.state = SlotState::Superseded;
    }
  }
}

// The counter saturates at 65535, and each reordering extends reorder_end_ by REORDER_WINDOW_US.
void Reassembler::note_reordering(std::uint64_t now) {
  if (reorderings_ != std::numeric_limits<std::uint16_t>::max()) ++reorderings_;
  reorder_end_ = now + REORDER_WINDOW_US;
}

// Checks in order: below base is Stale; SLOTS or more ahead of base is NoBuffer; a slot held by
// another frame is NoBuffer; a Complete, Failed, Superseded or Expired slot is Finished. Only then
// is an oversize length checked, and it fails the slot so the frame is reported lost.
std::expected<Reassembler::Slot*, ReassemblyError> Reassembler::slot_for(const VideoHeader& h, std::uint64_t now,
                                                                         bool reordered) {
  const std::uint32_t frame = h.frame;
  if (before(frame, base_)) {
    if (reordered) note_reordering(now);
    return std::unexpected(ReassemblyError::Stale);
  }
  if (frame - base_ > SLOTS - 1) return std::unexpected(ReassemblyError::NoBuffer);
  Slot& slot = slots_[frame % SLOTS];
  if (slot.state != SlotState::Free && slot.frame != frame) return std::unexpected(ReassemblyError::NoBuffer);
  // A finished frame is never thrown away by a later datagram, whatever that one says.
  if (slot.state != SlotState::Free && slot.state != SlotState::Collecting) {
    return std::unexpected(ReassemblyError::Finished);
  }
  if (h.frame_length > max_frame_bytes_) {
    fail_slot(slot, frame, h);
    return std::unexpected(ReassemblyError::Oversize);
  }
  return &slot;
}

// A new frame takes the last pooled buffer and clears its shard records. An empty pool fails the
// slot, so the frame still appears as a Lost event instead of vanishing.
std::expected<void, ReassemblyError> Reassembler::open_or_check_slot(Slot& slot, const VideoHeader& h,
                                                                     std::uint64_t now) {
  if (slot.state != SlotState::Free) {
    if (same_frame_header(slot.first, h)) return {};
    fail_slot(slot, h.frame, h);
    return std::unexpected(ReassemblyError::Inconsistent);
  }
  if (pool_.empty()) {
    fail_slot(slot, h.frame, h);
    return std::unexpected(ReassemblyError::NoBuffer);
  }
  slot.buffer = std::move(pool_.back());
  pool_.pop_back();
  slot.state = SlotState::Collecting;
  slot.frame = h.frame;
  slot.first = h;
  slot.first.shard_index = 0;
  slot.k = data_shard_count(h.frame_length);
  std::fill(slot.data_bits.begin(), slot.data_bits.end(), 0);
  slot.data_count = 0;
  slot.parity_bits = {};
  slot.parity_count = 0;
  slot.first_arrival = now;
  slot.last_arrival = now;
  return {};
}

// A parity shard goes to index s - k in the parity area and must be exactly SHARD_PAYLOAD bytes. A
// data shard must be SHARD_PAYLOAD bytes except shard k - 1, which must be
// last_shard_bytes(frame_length). Duplicates are refused before the size check.
std::expected<void, ReassemblyError> Reassembler::store_shard(Slot& slot, const VideoHeader& h,
                                                              std::span<const std::uint8_t> payload) {
  const std::uint16_t s = h.shard_index;
  if (is_parity_index(h.frame_length, s)) {
    const std::uint32_t r = s - slot.k;
    if (test_bit(slot.parity_bits, r)) return std::unexpected(ReassemblyError::Duplicate);
    if (payload.size() != SHARD_PAYLOAD) return std::unexpected(ReassemblyError::Inconsistent);
    std::memcpy(slot.parity.data() + std::size_t{r} * SHARD_PAYLOAD, payload.data(), SHARD_PAYLOAD);
    set_bit(slot.parity_bits, r);
    ++slot.parity_count;
    return {};
  }
  // Bounds shard s against both k and the bitset size, so test_bit cannot read past data_bits.
  if (s >= slot.k || s >= slot.data_bits.size() * 64) return std::unexpected(ReassemblyError::Inconsistent);
  if (test_bit(slot.data_bits, s)) return std::unexpected(ReassemblyError::Duplicate);
  const std::size_t expected = std::uint32_t{s} + 1 == slot.k ? last_shard_bytes(h.frame_length) : SHARD_PAYLOAD;
  const std::size_t offset = std::size_t{s} * SHARD_PAYLOAD;
  if (payload.size() != expected || offset + expected > slot.buffer.capacity()) {
    return std::unexpected(ReassemblyError::Inconsistent);
  }
  std::memcpy(slot.buffer.data() + offset, payload.data(), expected);
  set_bit(slot.data_bits, s);
  ++slot.data_count;
  return {};
}

// With k = 10, eight data shards and two parity shards reach 10 and trigger recovery. A failed
// recovery marks the slot Failed, and later shards get Finished.
void Reassembler::finish_if_whole(Slot& slot) {
  if (slot.data_count == slot.k) {
    slot.state = SlotState::Complete;
  } else if (slot.data_count + slot.parity_count >= slot.k) {
    recover_slot(slot);
  }
}

// whole is k full shards. The check keeps the zero-padding and the decode within the pooled
// buffer.
void Reassembler::recover_slot(Slot& slot) {
  const std::size_t whole = std::size_t{slot.k} * SHARD_PAYLOAD;
  if (!slot.buffer || whole < slot.first.frame_length || whole > slot.buffer.capacity()) {
    fail_slot(slot, slot.frame, slot.first);
    return;
  }
  // The parity covers the last shard zero-padded.
  std::memset(slot.buffer.data() + slot.first.frame_length, 0, whole - slot.first.frame_length);
  // fec_decode returns how many shards it rebuilt, which is added to shards_rebuilt_.
  const auto rebuilt = fec_decode(*fec_work_, slot.k, slot.buffer.bytes().first(whole), slot.data_bits,
                                  slot.parity.span(), std::span<const std::uint64_t, 2>(slot.parity_bits));
  if (!rebuilt) {
    fail_slot(slot, slot.frame, slot.first);
    return;
  }
  slot.state = SlotState::Complete;
  shards_rebuilt_ += *rebuilt;
}

// True when the host has announced sending this frame or a later one, so waiting for it is
// pointless.
bool Reassembler::announced_covers(std::uint32_t frame) const {
  if (!announced_known_ || !at_or_after(announced_, frame)) return false;
  // An announcement half the number space away (or further ahead than a restart) cannot be
  // placed; trusting it would walk the base around the whole numbering, forever.
  return before(announced_, latest_) || announced_ - latest_ <= MAX_FRAMES_AHEAD;
}

// Distance from from to the nearest held slot at or after it, or the maximum value when none is
// held. With from 100 and a slot holding 103, the result is 3, so a run never skips over a held
// frame.
std::uint32_t Reassembler::unheld_run(std::uint32_t from) const {
  std::uint32_t run = std::numeric_limits<std::uint32_t>::max();
  for (const auto& slot : slots_) {
    if (slot.state != SlotState::Free && !before(slot.frame, from)) run = std::min(run, slot.frame - from);
  }
  return run;
}

// Returns true only while waiting out the jitter timer at base_. Returns false when blocked by a
// collecting frame, when no frame is known yet, or when the window is closed.
bool Reassembler::pop_frames(std::uint64_t now) {
  while (window_active_) {
    const std::uint32_t i = base_;
    Slot& slot = slots_[i % SLOTS];
    // Runs of frames with nothing in hand are reported as one event, so that a far jump of the
    // window costs one step and not one per frame.
    std::uint32_t count = 1;
    if (slot.state != SlotState::Free && slot.frame == i) {
      if (slot.state == SlotState::Collecting) return false;
      if (slot.state == SlotState::Complete) {
        ReassemblyEvent event;
        event.kind = ReassemblyEvent::Kind::Completed;
        event.buffer = std::move(slot.buffer);
        event.header = slot.first;
        event.first_arrival = slot.first_arrival;
        event.last_arrival = slot.last_arrival;
        slot.buffer = FrameBuffer{};
        slot.state = SlotState::Free;
        push_event(std::move(event));
      } else {
        // Relies on Failed, Superseded and Expired sharing their numeric values with the matching
        // LostReason values.
        const auto reason = static_cast<LostReason>(slot.state);
        const bool no_recovery = (slot.first.flags & VIDEO_FLAG_NO_RECOVERY) != 0;
        free_slot(slot);
        push_lost(i, 1, reason, no_recovery);
      }
    } else if (!latest_known_) {
      return false;
    } else if (!before(i, latest_)) {
      if (!announced_covers(i)) return false;
      count = std::min(announced_ - i + 1, unheld_run(i));
      push_lost(i, count, LostReason::Announced, false);
    } else if (latest_ - i >= superseding_distance(now)) {
      const std::uint32_t threshold = superseding_distance(now);
      count = std::min(latest_ - i - threshold + 1, unheld_run(i));
      push_lost(i, count, LostReason::Superseded, false);
    } else if (announced_covers(i)) {
      push_lost(i, 1, LostReason::Announced, false);
    } else {
      // The wait starts the first time this base frame blocks, not when the frame was due.
      if (!jitter_started_) {
        jitter_started_ = true;
        jitter_start_ = now;
      }
      if (now < jitter_start_ + jitter_wait_) return true;
      push_lost(i, 1, LostReason::JitterWait, false);
    }
    base_ = i + count;
    // The timer is cleared so the next base frame gets its own full wait.
    jitter_started_ = false;
  }
  return false;
}

void Reassembler::push_lost(std::uint32_t first, std::uint32_t count, LostReason reason, bool no_recovery) {
  if (event_count_ > 0 && !no_recovery) {
    ReassemblyEvent& last = events_[(event_head_ + event_count_ - 1) % MAX_EVENTS];
    if (last.kind == ReassemblyEvent::Kind::Lost && !last.no_recovery && last.reason == reason &&
        last.first + last.count == first) {
      last.count += count;
      return;
    }
  }
  ReassemblyEvent event;
  event.kind = ReassemblyEvent::Kind::Lost;
  event.first = first;
  event.count = count;
  event.reason = reason;
  event.no_recovery = no_recovery;
  push_event(std::move(event));
}

void Reassembler::push_event(ReassemblyEvent event) {
  // When the ring is full, the newest event is dropped and its buffer returned to the pool.
  if (event_count_ == MAX_EVENTS) {
    drop_event(std::move(event));
    return;
  }
  events_[(event_head_ + event_count_) % MAX_EVENTS] = std::move(event);
  ++event_count_;
}

std::optional<ReassemblyEvent> Reassembler::take_event() {
  if (event_count_ == 0) return std::nullopt;
  ReassemblyEvent event = std::move(events_[event_head_]);
  // Resets the vacated entry so it holds no moved-from buffer or stale fields.
  events_[event_head_] = ReassemblyEvent{};
  event_head_ = (event_head_ + 1) % MAX_EVENTS;
  --event_count_;
  return event;
}

// The now >= wait test keeps now - wait from wrapping below zero.
void Reassembler::expire_slots(std::uint64_t now, std::uint64_t wait) {
  for (auto& slot : slots_) {
    // Counted from the latest datagram: a large frame still arriving is never given up.
    if (slot.state == SlotState::Collecting && now >= wait && slot.last_arrival <= now - wait) {
      free_slot(slot);
      slot.state = SlotState::Expired;
    }
  }
}

// Slots of other generations are freed outright rather than failed, so no Lost events are raised
// for them. base_ drops to the lowest frame still held. With none held, the window closes and the
// next datagram reopens it.
void Reassembler::drop_other_generation(std::uint8_t generation) {
  for (auto& slot : slots_) {
    if (slot.state != SlotState::Free && slot.first.generation != generation) free_slot(slot);
  }
  bool any = false;
  std::uint32_t lowest = 0;
  for (const auto& slot : slots_) {
    if (slot.state == SlotState::Free) continue;
    if (!any || before(slot.frame, lowest)) lowest = slot.frame;
    any = true;
  }
  if (any) {
    base_ = lowest;
  } else {
    window_active_ = false;
    latest_known_ = false;
  }
  announced_known_ = false;
  jitter_started_ = false;
}

void Reassembler::reset() {
  free_all_slots();
  while (auto event = take_event()) drop_event(std::move(*event));
  event_head_ = 0;
  window_active_ = false;
  base_ = 0;
  latest_known_ = false;
  latest_ = 0;
  latest_shard_ = 0;
  stale_ = {};
  announced_known_ = false;
  jitter_started_ = false;
  reorder_end_ = 0;
  reorderings_ = 0;
  shards_rebuilt_ = 0;
}

}  // namespace glw
