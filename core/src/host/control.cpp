/*
 * Runs the host's control loop on one socket. It waits with a timeout set by pending hole punches,
 * does housekeeping on every wake, then dispatches any received datagram. STUN answers go to a
 * ring for the signaling side. Sealed viewer datagrams are opened with a per-instance key derived
 * from the room token, cached together with a replay window, and handled as Hello, Ping, recovery
 * request or Bye. Viewer state lives in fixed slots. Every change the sender must learn of goes
 * out as a SenderCommand through the backlog, while shared atomics carry the bitrate target, IDR
 * requests and each slot's first frame.
 */
#include "host/control.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/log.hpp"
#include "base/log_limit.hpp"
#include "app/rate_limit.hpp"
#include "base/version.hpp"
#include "crypto/aead.hpp"
#include "platform/threads.hpp"
#include "proto/datagram.hpp"

namespace glw {
namespace {

// on_ping clamps a reported round trip to this before storing it.
constexpr std::uint32_t MAX_ROUND_TRIP_US = 1'000'000;
// A repeated Hello from an active viewer starts a new epoch only after the viewer has been active
// this long; an earlier repeat just refreshes the slot.
constexpr std::uint64_t EPOCH_RENEW_AFTER_US = 1'000'000;
// Longest single wait on the socket; poll_timeout shortens it while punches are pending.
constexpr std::uint64_t MAX_POLL_MS = 250;

// The first byte below 64 means its two top bits are clear, and bytes 4 to 7 must hold the fixed
// STUN magic cookie; anything under 8 bytes is never taken as STUN.
bool is_stun(std::span<const std::uint8_t> b) {
  return b.size() >= 8 && b[0] < 64 && b[4] == 0x21 && b[5] == 0x12 && b[6] == 0xA4 && b[7] == 0x42;
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

}  // namespace

Control::Control(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, ControlLinks links)
    : port_(port), shared_(std::move(shared)), token_(keys.token), host_key_(keys.host_key), links_(std::move(links)) {
  // Neither list ever grows past these sizes, since the cache evicts before it adds and take_joins
  // stops at the limit, so neither reallocates.
  key_cache_.reserve(KEY_CACHE_SIZE);
  punches_.reserve(PUNCH_LIST_SIZE);
}

// Returns a pointer into slots_, so callers get the slot index by subtracting slots_.data().
std::optional<ViewerSlot>* Control::find_viewer(const SocketAddr& address) {
  for (auto& slot : slots_)
    if (slot && slot->address == address) return &slot;
  return nullptr;
}

void Control::init_viewer_slot(std::optional<ViewerSlot>& slot, const SocketAddr& address, const Hello& hello,
                               std::uint64_t now) {
  ViewerSlot s;
  s.name = std::string(name_field_text(hello.name));
  s.audio = (hello.wants & HELLO_WANTS_SOUND) != 0;
  s.join_id = hello.join_id;
  s.bitrate_cap_kbps = hello.bitrate_cap_kbps;
  s.max_width = hello.max_width;
  s.max_height = hello.max_height;
  s.address = address;
  // A fresh or restarted viewer starts inactive at epoch 1 and gets its first stats line one
  // STATS_LINE_US from now.
  s.epoch = 1;
  s.last_heard = now;
  s.next_stats_line = now + STATS_LINE_US;
  slot = std::move(s);
}

// `slot` must be an element of slots_, because its index comes from pointer difference and picks
// the first_frame entry to clear.
void Control::empty_slot(std::optional<ViewerSlot>& slot) {
  slot.reset();
  // The next viewer of this slot may ask for its first keyframe before the sender has heard of
  // the removal; it must not find the first frame of the viewer that left.
  const auto index = static_cast<std::size_t>(&slot - slots_.data());
  shared_->first_frame[index].store(0, std::memory_order_relaxed);
}

// ---- sender commands ----

void Control::flush_pending_commands() {
  // Runs on every housekeeping pass; with nothing waiting there is neither a flush nor a wakeup.
  if (backlog_.empty()) return;
  backlog_.flush(links_.commands);
  if (links_.sender != nullptr) links_.sender->unpark();
}

void Control::push_sender_command(SenderCommand command) {
  // Commands go in order: once one waits, later ones queue behind it.
  if (backlog_.submit(links_.commands, std::move(command))) GLW_WARN_EVERY_SECOND("sender command ring full");
  // The sender is woken after every command, even one that only joined the backlog, so it keeps
  // draining the ring.
  if (links_.sender != nullptr) links_.sender->unpark();
}

// ---- sending ----

void Control::control_send_to(std::size_t length, const SocketAddr& to) {
  // An oversized length is dropped without a send or a log line.
  if (length > MAX_SEALED_DATAGRAM) return;
  auto sent = port_.send_to(std::span(seal_buffer_).first(length), to);
  // Timeouts pass silently; other send failures are logged at most once a second, and in either
  // case the datagram is lost.
  if (!sent && !is_timeout(sent.error())) GLW_WARN_EVERY_SECOND("send to {}: {}", to, sent.error().text);
}

void Control::send_sealed(const Message& message, const SocketAddr& to) {
  // The message is encoded after the first SEALED_HOST_HEADER bytes of seal_buffer_, and seal
  // works on that same buffer and returns the total length to send.
  auto plain = std::span(seal_buffer_).subspan(SEALED_HOST_HEADER, MAX_PLAIN_DATAGRAM);
  auto length = encode_message(message, plain);
  if (!length) {
    GLW_WARN_EVERY_SECOND("sealing {}: {}", fmt_datagram_kind(message_kind(message)), length.error());
    return;
  }
  auto sealed = sealer_.seal(host_key_, *length, seal_buffer_);
  if (!sealed) {
    GLW_WARN_EVERY_SECOND("sealing {}: {}", fmt_datagram_kind(message_kind(message)), sealed.error());
    return;
  }
  control_send_to(*sealed, to);
}

void Control::reject_viewer(const SocketAddr& to, RejectReason reason, UnsupportedDetail detail, std::uint16_t retry_ms,
                            std::uint64_t now) {
  // Rejects are counted in windows of TICK_US. The first reject opens a window with a count of 1,
  // later ones in it count up to REJECTS_PER_SECOND, and any beyond that are dropped until the
  // window has passed.
  if (reject_window_open_ && now - reject_window_start_ < TICK_US) {
    if (reject_count_ >= REJECTS_PER_SECOND) return;
    ++reject_count_;
  } else {
    reject_window_open_ = true;
    reject_window_start_ = now;
    reject_count_ = 1;
  }
  Reject reject;
  reject.version = PROTOCOL_VERSION;
  reject.reason = reason;
  reject.detail = detail;
  reject.app = parse_version();
  reject.retry_ms = retry_ms;
  if (reason == REJECT_WRONG_ROOM || reason == REJECT_VERSION || reason == REJECT_DOES_NOT_OPEN) {
    // Whoever sent this may not hold our keys, so the answer goes in the clear.
    auto length = encode_message(reject, seal_buffer_);
    if (!length) {
      GLW_WARN_EVERY_SECOND("encoding REJECT: {}", length.error());
      return;
    }
    control_send_to(*length, to);
    return;
  }
  send_sealed(reject, to);
}

// ---- viewers ----

void Control::recompute_target(std::uint64_t now) {
  const std::uint32_t base = shared_->base_kbps.load(std::memory_order_relaxed);
  // A base of 0 means no host setting yet, so the current target is left as it is.
  if (base == 0) return;
  std::uint32_t target = base;
  // The target is the lowest cap among active viewers, each cap first raised to MIN_TARGET_KBPS,
  // and a cap of 0 means none. For example, a base of 8000 with caps 3000 and 0 gives 3000.
  for (const auto& slot : slots_)
    if (slot && slot->active && slot->bitrate_cap_kbps != 0)
      target = std::min(target, std::max(slot->bitrate_cap_kbps, MIN_TARGET_KBPS));
  // Every join and leave of a viewer with a cap moves the target: held to a few lines a second.
  if (shared_->target_kbps.exchange(target, std::memory_order_relaxed) != target)
    GLW_LOG_LIMITED(LogLevel::Info, MAX_VIEWERS, now, "bitrate target {} kbps (host setting {})", target, base);
}

void Control::handle_recovery(std::size_t index, const RecoveryAsk& ask, std::uint64_t now) {
  auto& slot = slots_[index];
  if (!slot) return;
  // decide_recovery weighs the ask against this slot's limiter, the time of the last IDR, the
  // slot's first frame, its epoch and its round trip; only a Grant raises idr_request.
  const RecoveryDecision decision =
      decide_recovery(slot->limiter, ask, now, shared_->last_idr.load(std::memory_order_relaxed),
                      shared_->first_frame[index].load(std::memory_order_relaxed), slot->epoch, slot->round_trip_us);
  if (decision.became_throttled)
    GLW_LOG_LIMITED(LogLevel::Warn, MAX_VIEWERS, now, "viewer {} keeps losing frames; at most one IDR per second for it",
                    canonical_addr(slot->address));
  if (decision.outcome == RecoveryOutcome::Grant) shared_->idr_request.store(true, std::memory_order_relaxed);
}

// Callers pass the index of an occupied slot.
void Control::activate_viewer(std::size_t index, std::uint64_t now) {
  auto& slot = slots_[index];
  slot->active = true;
  slot->activated_at = now;
  // The viewer's cap counts toward the target from now on. The ask that follows says no frame is
  // known yet, so a keyframe can be granted at once.
  push_sender_command({SenderCommand::Activate{slot->address}});
  recompute_target(now);
  handle_recovery(index, RecoveryAsk{false, 0, true}, now);
}

void Control::drop_viewer(const SocketAddr& address, std::string_view reason, std::uint64_t now) {
  auto* slot = find_viewer(address);
  // An address without a slot is ignored, so a second Bye or a timeout after a Bye changes
  // nothing.
  if (slot == nullptr) return;
  GLW_LOG_LIMITED(LogLevel::Info, MAX_VIEWERS, now, "viewer {} {} after {} recovery requests", canonical_addr(address),
                  reason, (*slot)->limiter.total);
  empty_slot(*slot);
  // The Remove carries no Bye; the target is recomputed because the viewer's cap no longer counts.
  push_sender_command({SenderCommand::Remove{false, ByeReason{0}, UnsupportedDetail{0}, address}});
  recompute_target(now);
}

void Control::on_hello(const SocketAddr& from, const Hello& hello, std::size_t inner_length, std::uint64_t now) {
  // Checks run in order: a wrong token or a probe gets a reject, and a Hello whose plaintext is
  // not full size gets no answer at all.
  if (hello.token != token_) return reject_viewer(from, REJECT_WRONG_ROOM, UnsupportedDetail{0}, 0, now);
  if (hello.probe()) return reject_viewer(from, REJECT_PROBE_HEARD, UnsupportedDetail{0}, 0, now);
  if (inner_length != MAX_PLAIN_DATAGRAM) return;
  const CaptureInfo info = shared_->capture_info();
  // Codec and size are checked only while capture info is present.
  if (info.present != 0) {
    if ((hello.codec_mask & CODEC_MASK_HEVC) == 0)
      return reject_viewer(from, REJECT_UNSUPPORTED, UNSUPPORTED_CODEC, 0, now);
    if (hello.max_width < info.width || hello.max_height < info.height)
      return reject_viewer(from, REJECT_UNSUPPORTED, UNSUPPORTED_SIZE, 0, now);
  }
  const bool fec = (hello.wants & HELLO_WANTS_PARITY) != 0;
  const bool audio = (hello.wants & HELLO_WANTS_SOUND) != 0;
  bool reset = false;
  std::size_t index = 0;
  if (auto* found = find_viewer(from)) {
    index = static_cast<std::size_t>(found - slots_.data());
    ViewerSlot& slot = **found;
    // Same join_id means a repeat of the same join: the slot is kept and its caps refreshed.
    if (slot.join_id == hello.join_id) {
      if (slot.active && now - slot.activated_at >= EPOCH_RENEW_AFTER_US) {
        // The epoch wraps from 255 to 1, skipping 0. The loss baseline and counters are cleared,
        // and the slot stays inactive until a Ping or recovery request of the new epoch activates
        // it.
        slot.epoch = slot.epoch == 255 ? 1 : static_cast<std::uint8_t>(slot.epoch + 1);
        slot.active = false;
        slot.last_ping.reset();
        slot.epoch_loss = {};
        slot.baseline.reset();
        slot.window1 = {};
        slot.last_second_loss.reset();
      }
      slot.last_heard = now;
      slot.bitrate_cap_kbps = hello.bitrate_cap_kbps;
      slot.max_width = hello.max_width;
      slot.max_height = hello.max_height;
    } else {
      // Another join_id at the same address restarts the slot, and reset makes the sender start
      // the target over.
      init_viewer_slot(*found, from, hello, now);
      reset = true;
    }
  } else {
    // Only an inactive slot with this join_id blocks a new address; an active one does not, and
    // the new address takes a slot of its own.
    for (const auto& slot : slots_)
      if (slot && !slot->active && slot->join_id == hello.join_id) return;  // the same viewer by another path
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& s) { return !s.has_value(); });
    // With no free slot the viewer is told to retry in 2000 ms.
    if (free == slots_.end()) return reject_viewer(from, REJECT_FULL, UnsupportedDetail{1}, 2000, now);
    index = static_cast<std::size_t>(free - slots_.begin());
    init_viewer_slot(*free, from, hello, now);
    GLW_LOG_LIMITED(LogLevel::Info, MAX_VIEWERS, now, "viewer {} joining: app {}, {}x{} at {}.{:02} Hz, FEC {}, audio {}",
                    canonical_addr(from), fmt_app_version(hello.app), hello.monitor_width, hello.monitor_height,
                    hello.refresh_centihertz / 100, hello.refresh_centihertz % 100, yes_no(fec), yes_no(audio));
    reset = true;
  }
  // Every accepted Hello pushes an AddViewer with the slot's current epoch; the backlog merges
  // repeats for the same address.
  push_sender_command({SenderCommand::AddViewer{slots_[index]->epoch, reset, fec, audio, index, from}});
}

void Control::on_ping(const SocketAddr& from, const Ping& ping, std::uint64_t now) {
  auto* found = find_viewer(from);
  if (found == nullptr) return reject_viewer(from, REJECT_NOT_JOINED, UnsupportedDetail{0}, 0, now);
  const auto index = static_cast<std::size_t>(found - slots_.data());
  ViewerSlot& slot = **found;
  slot.last_heard = now;
  if (ping.round_trip_us != 0) slot.round_trip_us = std::min(ping.round_trip_us, MAX_ROUND_TRIP_US);
  // A Ping of another epoch still gets its Pong, but nothing is counted and the slot is not
  // activated.
  if (ping.epoch != slot.epoch) {
    push_sender_command({SenderCommand::Pong{ping.send_time, now, from}});
    return;
  }
  if (slot.baseline) {
    // Counters are compared as int32 differences, so wraparound works. For example, a baseline of
    // 1000 sent and 10 lost with a Ping echoing 1100 and 12 adds 100 datagrams and 2 lost to every
    // window; when d is not positive the baseline stays.
    const auto d = static_cast<std::int32_t>(ping.pong_datagrams_echo - slot.baseline->sent);
    if (d > 0) {
      // Signed: a lost count that fell back (late datagrams arrived) takes back its earlier rise.
      const auto lost_change = static_cast<std::int32_t>(ping.datagrams_lost - slot.baseline->lost);
      const auto datagrams = static_cast<std::uint32_t>(d);
      slot.epoch_loss.add(datagrams, lost_change);
      slot.window10.add(datagrams, lost_change);
      slot.window1.add(datagrams, lost_change);
      slot.baseline = ViewerSlot::Baseline{ping.pong_datagrams_echo, ping.datagrams_lost};
    }
  } else {
    // The first counted Ping of an epoch only sets the baseline.
    slot.baseline = ViewerSlot::Baseline{ping.pong_datagrams_echo, ping.datagrams_lost};
  }
  slot.last_ping = ping;
  push_sender_command({SenderCommand::Pong{ping.send_time, now, from}});
  // The Pong is queued before Activate, so the sender applies them in that order.
  if (!slot.active) activate_viewer(index, now);
}

void Control::on_recovery_request(const SocketAddr& from, const RecoveryRequest& request, std::uint64_t now) {
  auto* found = find_viewer(from);
  if (found == nullptr) return;
  const auto index = static_cast<std::size_t>(found - slots_.data());
  ViewerSlot& slot = **found;
  slot.last_heard = now;
  // A request from a stale epoch is ignored, and one that arrives while the slot is inactive
  // activates it instead of asking for recovery.
  if (request.epoch != slot.epoch) return;
  if (!slot.active) return activate_viewer(index, now);
  handle_recovery(index,
                  RecoveryAsk{(request.flags & RECOVERY_FLAG_NOTHING_KNOWN) == 0, request.newest_frame, request.reason == 4},
                  now);
}

// ---- receiving ----

KeyCacheEntry* Control::open_viewer_datagram(std::span<std::uint8_t> bytes, const SealedHeader& header,
                                             std::uint64_t now, std::span<const std::uint8_t>& inner) {
  // Each sender instance id has at most one cache entry, with its own key and replay window.
  auto entry = std::find_if(key_cache_.begin(), key_cache_.end(),
                            [&](const KeyCacheEntry& e) { return e.instance_id == header.instance_id; });
  if (entry == key_cache_.end()) {
    // An unknown instance's key is derived from the room token and tried on a copy in open_copy_,
    // so a failed try leaves `bytes` as received; only a key that opens the datagram gets cached.
    const ViewerKey derived = derive_viewer_key_for(token_, header.instance_id);
    auto copy = std::span(open_copy_).first(bytes.size());
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    if (!open_datagram(derived.key(), header, copy)) return nullptr;
    // A full cache evicts its least recently used entry; its highest counter is kept first, and
    // the last entry fills the gap.
    if (key_cache_.size() >= KEY_CACHE_SIZE) {
      // The least recently used goes; the last entry takes its place.
      auto oldest = std::min_element(key_cache_.begin(), key_cache_.end(),
                                     [](const KeyCacheEntry& a, const KeyCacheEntry& b) { return a.last_use < b.last_use; });
      remember_highest(*oldest);
      *oldest = key_cache_.back();
      key_cache_.pop_back();
    }
    // window_for resumes any window remembered for this instance, so counters accepted before an
    // eviction are still refused.
    key_cache_.push_back(KeyCacheEntry{window_for(header.instance_id), header.instance_id, derived.key(), now});
    entry = key_cache_.end() - 1;
  }
  auto opened = open_datagram(entry->key, header, bytes);
  if (!opened) return nullptr;
  entry->last_use = now;
  inner = *opened;
  return &*entry;
}

// A window that never accepted anything is not kept. insert_or_assign updates a known instance in
// place without moving it in replay_order_; a new one is appended, and past REPLAY_MEMORY_SIZE the
// oldest is forgotten.
void Control::remember_highest(const KeyCacheEntry& evicted) {
  if (!evicted.window.seen_any()) return;
  auto [at, added] = replay_highest_.insert_or_assign(evicted.instance_id, evicted.window.highest());
  (void)at;
  if (!added) return;
  replay_order_.push_back(evicted.instance_id);
  if (replay_order_.size() > REPLAY_MEMORY_SIZE) {
    replay_highest_.erase(replay_order_.front());
    replay_order_.pop_front();
  }
}

ReplayWindow Control::window_for(std::uint64_t instance_id) {
  auto known = replay_highest_.find(instance_id);
  if (known == replay_highest_.end()) return ReplayWindow{};
  // The cache holds it again; it goes back to the table when it is pushed out next time.
  const ReplayWindow window = ReplayWindow::resumed_after(known->second);
  // Taking the entry out keeps each instance in only one place, the cache or this table.
  replay_highest_.erase(known);
  std::erase(replay_order_, instance_id);
  return window;
}

void Control::on_sealed(std::span<std::uint8_t> bytes, const SealedHeader& header, const SocketAddr& from,
                        std::uint64_t now) {
  if (header.form != SealedForm::Viewer) return;
  std::span<const std::uint8_t> inner;
  // A datagram larger than MAX_SEALED_DATAGRAM is never opened and is treated like one that fails
  // to open, which draws a reject in the clear.
  KeyCacheEntry* entry = bytes.size() <= MAX_SEALED_DATAGRAM ? open_viewer_datagram(bytes, header, now, inner) : nullptr;
  if (entry == nullptr) return reject_viewer(from, REJECT_DOES_NOT_OPEN, UnsupportedDetail{0}, 0, now);
  // The replay check comes after authentication, so only datagrams that opened can move the
  // window.
  if (!entry->window.accept(header.counter)) return;  // replayed: never acted on
  // Any authentic datagram from an instance ends punching toward it.
  std::erase_if(punches_, [&](const PunchEntry& p) { return p.join.viewer_id == header.instance_id; });
  auto parsed = parse_datagram(inner);
  if (!parsed) return;
  const auto* message = std::get_if<Message>(&*parsed);
  if (message == nullptr) return;
  // The plaintext length goes along so on_hello can insist on a full-size Hello.
  if (const auto* hello = std::get_if<Hello>(message)) return on_hello(from, *hello, inner.size(), now);
  if (const auto* ping = std::get_if<Ping>(message)) return on_ping(from, *ping, now);
  if (const auto* request = std::get_if<RecoveryRequest>(message)) return on_recovery_request(from, *request, now);
  if (std::holds_alternative<Bye>(*message)) return drop_viewer(from, "said goodbye", now);
}

void Control::on_datagram(std::span<std::uint8_t> bytes, const SocketAddr& from, std::uint64_t now) {
  if (is_stun(bytes)) {
    if (!links_.stun_answers) return;
    if (auto answer = parse_stun_response(bytes)) {
      // The signal thread is woken only when push's result tests false.
      if (!links_.stun_answers->push(StunAnswer{answer->mapped, answer->transaction}) && links_.signal != nullptr)
        links_.signal->unpark();
    }
    return;
  }
  auto parsed = parse_datagram(bytes);
  if (!parsed) return;
  if (const auto* sealed = std::get_if<SealedHeader>(&*parsed)) return on_sealed(bytes, *sealed, from, now);
  if (const auto* foreign = std::get_if<ForeignHello>(&*parsed)) {
    // A Hello of another protocol version with our token is told the version is wrong; any other
    // token is told the room is wrong. Logging is limited to one line.
    const RejectReason reason = foreign->token == token_ ? REJECT_VERSION : REJECT_WRONG_ROOM;
    GLW_LOG_LIMITED(LogLevel::Info, 1, now, "rejecting {}: {}, viewer app {} protocol {}", from, fmt_reject_reason(reason),
                    fmt_app_version(foreign->app), foreign->version);
    return reject_viewer(from, reason, UnsupportedDetail{0}, 0, now);
  }
  // Unsealed messages are ignored, except a Hello carrying a wrong token, which gets a wrong-room
  // reject.
  if (const auto* message = std::get_if<Message>(&*parsed)) {
    if (const auto* hello = std::get_if<Hello>(message); hello != nullptr && hello->token != token_)
      return reject_viewer(from, REJECT_WRONG_ROOM, UnsupportedDetail{0}, 0, now);
  }
}

// ---- the turn ----

void Control::size_check(std::uint64_t now) {
  const CaptureInfo info = shared_->capture_info();
  if (info.present == 0) return;
  // At most one viewer is sent away per call, since the loop returns after the first; the rest go
  // on later passes. The Remove carries a Bye with the size detail.
  for (auto& slot : slots_) {
    if (!slot || (slot->max_width >= info.width && slot->max_height >= info.height)) continue;
    const SocketAddr address = slot->address;
    GLW_WARN("viewer {} cannot decode {}x{}; sending it away", canonical_addr(address), info.width, info.height);
    empty_slot(slot);
    push_sender_command({SenderCommand::Remove{true, BYE_UNSUPPORTED, UNSUPPORTED_SIZE, address}});
    recompute_target(now);
    return;
  }
}

void Control::stats_lines(std::uint64_t now) {
  for (auto& slot : slots_) {
    // Each active slot logs once per STATS_LINE_US, and window10 is restarted after each line.
    if (!slot || !slot->active || now < slot->next_stats_line) continue;
    slot->next_stats_line = now + STATS_LINE_US;
    // Loss is printed in per mille as a percent with one decimal: 37 prints as 3.7%.
    const std::uint32_t loss = slot->window10.per_mille();
    const SocketAddr address = canonical_addr(slot->address);
    if (!slot->last_ping) {
      GLW_INFO("viewer {}: no PING in this epoch yet", address);
    } else {
      const Ping& p = *slot->last_ping;
      GLW_INFO(
          "viewer {}: loss {}.{}% of {} datagrams, rtt {} us, {} frames fed, {} lost, {} packets rebuilt by FEC, "
          "decode p50 {} us p99 {} us, {} requests{}",
          address, loss / 10, loss % 10, slot->window10.datagrams, slot->round_trip_us, p.frames_fed, p.frames_lost,
          p.shards_rebuilt, p.decode_median_us, p.decode_p99_us, slot->limiter.total,
          slot->limiter.throttled ? ", backing off" : "");
    }
    slot->window10.restart();
  }
}

void Control::tick(std::uint64_t now) {
  // Runs at most once per TICK_US.
  if (now < next_tick_) return;
  next_tick_ = now + TICK_US;
  const std::uint64_t bytes = shared_->bytes_sent.load(std::memory_order_relaxed);
  std::uint32_t rate = 0;
  if (previous_tick_ && now > *previous_tick_) {
    // bytes × 8000 / µs gives kbps: 250000 bytes over 1000000 µs is 2000 kbps. The first tick has
    // no previous sample and reports 0, and the result is capped at UINT32_MAX.
    const std::uint64_t kbps = (bytes - previous_bytes_) * 8000 / (now - *previous_tick_);
    rate = static_cast<std::uint32_t>(std::min<std::uint64_t>(kbps, UINT32_MAX));
  }
  previous_tick_ = now;
  previous_bytes_ = bytes;
  StatsSample sample;
  sample.send_rate_kbps = rate;
  for (auto& slot : slots_) {
    if (!slot || !slot->active) continue;
    // last_second_loss changes only when window1 saw datagrams; otherwise the previous value
    // stays.
    if (slot->window1.datagrams != 0) {
      slot->last_second_loss = slot->window1.per_mille();
      slot->window1.restart();
    }
    ++sample.viewers;
    if (slot->round_trip_us != 0)
      sample.worst_round_trip_us = std::max(sample.worst_round_trip_us.value_or(0), slot->round_trip_us);
    if (slot->last_second_loss)
      sample.worst_loss_per_mille = std::max(sample.worst_loss_per_mille.value_or(0), *slot->last_second_loss);
  }
  // The stats sample and viewer rows are replaced on every tick, even with no viewers.
  shared_->state->push_stats_sample(sample);
  shared_->state->set_viewer_rows(build_viewer_rows());
}

std::vector<ViewerRow> Control::build_viewer_rows() const {
  std::vector<ViewerRow> rows;
  for (const auto& slot : slots_) {
    // Every occupied slot gets a row, active or not.
    if (!slot) continue;
    ViewerRow row;
    row.name = slot->name;
    row.address = viewer_row_address(slot->address);
    row.loss_per_mille = slot->epoch_loss.per_mille();
    row.round_trip_us = slot->round_trip_us;
    row.recovery_requests = slot->limiter.total;
    row.active = slot->active;
    row.poor_connection = slot->limiter.throttled;
    row.audio = slot->audio;
    rows.push_back(std::move(row));
  }
  return rows;
}

void Control::take_joins(std::uint64_t now) {
  if (!links_.joins) return;
  while (auto join = links_.joins->pop()) {
    // A newer join for the same viewer replaces its entry. Joins past PUNCH_LIST_SIZE are dropped,
    // and each kept entry punches for PUNCH_FOR_US.
    std::erase_if(punches_, [&](const PunchEntry& p) { return p.join.viewer_id == join->viewer_id; });
    if (punches_.size() < PUNCH_LIST_SIZE) punches_.push_back(PunchEntry{*join, now, now + PUNCH_FOR_US});
  }
}

void Control::punch(std::uint64_t now) {
  // Expired entries go first; each entry that is due then sends a sealed Punch to every candidate
  // and waits PUNCH_EVERY_US.
  std::erase_if(punches_, [now](const PunchEntry& p) { return now >= p.expiry; });
  for (auto& entry : punches_) {
    if (now < entry.next_punch) continue;
    entry.next_punch = now + PUNCH_EVERY_US;
    for (const auto& candidate : entry.join.candidates)
      if (candidate) send_sealed(Punch{}, *candidate);
  }
}

void Control::housekeeping(std::uint64_t now) {
  // The backlog is flushed first, so older commands reach the ring before any this pass issues.
  flush_pending_commands();
  const std::uint32_t base = shared_->base_kbps.load(std::memory_order_relaxed);
  // The target is recomputed only when the host setting changes to a nonzero value.
  if (base != last_base_kbps_ && base != 0) {
    last_base_kbps_ = base;
    recompute_target(now);
  }
  size_check(now);
  stats_lines(now);
  tick(now);
  for (auto& slot : slots_) {
    // The min keeps a last_heard ahead of now from wrapping the unsigned difference. At most one
    // silent viewer is dropped per pass.
    if (slot && now - std::min(now, slot->last_heard) >= SILENCE_DROP_US) {
      drop_viewer(slot->address, "timed out", now);
      break;
    }
  }
  take_joins(now);
  punch(now);
}

std::chrono::milliseconds Control::poll_timeout(std::uint64_t now) const {
  if (punches_.empty()) return std::chrono::milliseconds(MAX_POLL_MS);
  std::uint64_t soonest = MAX_POLL_MS;
  // A punch due in 40500 µs gives 40 ms and an overdue one gives 0, which the clamp raises to 1
  // ms.
  for (const auto& p : punches_) soonest = std::min(soonest, p.next_punch > now ? (p.next_punch - now) / 1000 : 0);
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(soonest, 1, MAX_POLL_MS));
}

HostResult run_control(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, ControlLinks links,
                       Clock& clock) {
  // A priority failure is only logged.
  if (auto priority = set_current_thread_priority(ThreadPriority::Normal); !priority)
    GLW_WARN("control priority: {}", priority.error().text);
  Control control(port, keys, shared, std::move(links));
  std::array<std::uint8_t, 2048> buffer{};
  while (true) {
    // Housekeeping runs on every wake, readable or not, before any datagram is handled.
    auto readable = port.wait_readable(control.poll_timeout(clock.now_us()));
    if (!readable) return std::unexpected(HostError::context("WSAPoll on the host socket", readable.error()));
    const std::uint64_t now = clock.now_us();
    control.housekeeping(now);
    if (*readable) {
      auto received = port.recv_from(buffer);
      if (received) {
        control.on_datagram(std::span(buffer).first(received->size), received->from, now);
      } else if (!is_timeout(received.error())) {
        return std::unexpected(HostError::context("receiving on the host socket", received.error()));
      }
    }
    // Stopping is checked once per wake, so it is noticed within about one poll timeout.
    if (shared->stopping()) return {};
  }
}

}  // namespace glw
