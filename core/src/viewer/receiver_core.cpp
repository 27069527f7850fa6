/*
 * Runs the viewer's receive side: it takes sealed datagrams from the host, reassembles video
 * frames, feeds them to the decode queue, and keeps the host informed with Pings, recovery
 * requests and Hellos. on_datagram dispatches by datagram kind, on_tick does the timed work, and
 * next_deadline tells the caller when on_tick is next needed. The core follows a Config generation
 * and epoch. A new generation pushes a size marker to the decoder, a new epoch resets reassembly
 * and the counters, and frames of a generation newer than the current Config are parked until that
 * Config arrives or PARK_LIMIT_US passes. Frame buffers go to the decoder and come back through
 * the returns queue to the reassembler's pool. Creation goes through start, and finish sends the
 * closing Bye.
 */
#include "viewer/receiver_core.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "crypto/seal.hpp"
#include "proto/datagram.hpp"

namespace glw {

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Clamps a 64-bit count to the largest 32-bit value instead of wrapping it.
std::uint32_t saturate32(std::uint64_t v) { return v > U32_MAX ? U32_MAX : static_cast<std::uint32_t>(v); }
// The rate is in hundredths of a frame per second and is clamped to 1 to 240 fps. period_of then
// turns it into a frame period: 6000 (60 fps) gives 100'000'000 / 6000 = 16'666 µs.
std::uint32_t clamped_rate(const Config& c) { return std::clamp<std::uint32_t>(c.frame_rate_centi, 100, 24000); }
std::uint64_t period_of(const Config& c) { return 100'000'000 / clamped_rate(c); }
// A serial comparison modulo 2^32: newer(1, 0xFFFFFFFF) is true, because the difference 2 is
// positive as int32.
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

}  // namespace

// Keeps the high 32 bits of now and takes the low 32 bits from the capture time. If the result
// lies in the future, the capture happened before the last wrap, so one 2^32 period is taken off.
// For example, now 0x1_00000010 and capture 0xFFFFFFF0 give 0x1_FFFFFFF0, which becomes
// 0x0_FFFFFFF0.
std::uint64_t widen_capture_time(std::uint32_t capture, std::uint64_t now) {
  std::uint64_t t = (now & ~std::uint64_t{0xFFFFFFFF}) | capture;
  // The t >= 2^32 test stops the subtraction from wrapping below zero when now still has no high
  // bits.
  if (t > now && t >= (std::uint64_t{1} << 32)) t -= std::uint64_t{1} << 32;
  return t;
}

ReceiverCore::ReceiverCore(ReceiverPorts ports, ReceiverSettings settings, std::uint64_t now)
    : ports_(std::move(ports)), settings_(std::move(settings)) {
  // Every timer starts at now, so a Ping and a Hello are due on the first tick, and silence is
  // measured from construction.
  last_heard_ = last_video_ = next_ping_ = next_hello_ = last_stats_ = now;
  next_loss_line_ = now + LOSS_LINE_US;
  keyframe_needed_ = true;
  // Setting the low bit keeps the xorshift state nonzero; a zero state would stay zero forever.
  xorshift_ = now | 1;
  // Records the decoder's current error count, so that only errors after this point trigger a
  // recovery.
  decode_errors_seen_ = ports_.stream->decode_errors.load(std::memory_order_relaxed);
}

std::expected<std::unique_ptr<ReceiverCore>, ViewerError> ReceiverCore::start(ReceiverPorts ports,
                                                                              ReceiverSettings settings,
                                                                              std::uint64_t now) {
  std::unique_ptr<ReceiverCore> core(new ReceiverCore(std::move(ports), std::move(settings), now));
  // config_ is set first so start_generation sees the same max_frame_bytes and keeps the
  // reassembler just made. The forced call then treats the Config as both a new generation and a
  // new epoch.
  core->config_ = core->settings_.config;
  if (auto made = core->make_reassembler(core->config_); !made) return std::unexpected(std::move(made.error()));
  if (auto r = core->start_generation(core->settings_.config, now, true); !r) return std::unexpected(std::move(r.error()));
  return core;
}

std::expected<void, ViewerError> ReceiverCore::make_reassembler(const Config& config) {
  const std::uint64_t period = period_of(config);
  // On failure, the previous reassembler and frame period stay as they were.
  auto made = Reassembler::create(config.max_frame_bytes, RECEIVER_BUFFERS, period);
  if (!made) return std::unexpected(ViewerError::context(CTX_ALLOCATING_FRAME_BUFFERS, IoError::out_of_memory()));
  frame_period_ = period;
  reassembler_ = std::move(made);
  return {};
}

bool ReceiverCore::newer_than_current(std::uint8_t generation) const {
  // An 8-bit serial comparison: generation 0 is newer than 255, because (0 - 255) as int8 is 1.
  return static_cast<std::int8_t>(generation - config_.generation) > 0;
}

void ReceiverCore::give_back(FrameBuffer buffer) {
  // A buffer the pool does not take is simply released here.
  if (buffer) reassembler_->return_buffer(std::move(buffer));
}

void ReceiverCore::take_returns() {
  // The returns queue is optional; without it, buffers are only reclaimed through give_back
  // elsewhere.
  if (ports_.returns == nullptr) return;
  while (auto e = ports_.returns->pop()) give_back(std::move(e->buffer));
}

void ReceiverCore::drop_parked() {
  for (auto& e : parked_) give_back(std::move(e.buffer));
  parked_.clear();
}

void ReceiverCore::park_generation(std::uint8_t generation, std::uint64_t now) {
  // Parking a newer generation returns the frames parked for the previous one and restarts the
  // park timer.
  drop_parked();
  parked_gen_ = generation;
  parked_since_ = now;
}

void ReceiverCore::reset_epoch_counters(std::optional<std::uint64_t> config_number) {
  // The host counts its datagrams per epoch, and so do our reports.
  counters_.fed = 0;
  counters_.lost = 0;
  counters_.requests = 0;
  counters_.loss_per_mille = 0;
  loss_.reset(config_number);
}

std::expected<void, ViewerError> ReceiverCore::start_generation(const Config& config, std::uint64_t now, bool forced,
                                                                std::optional<std::uint64_t> number) {
  // A non-forced Config whose generation is serially older than the current one is ignored. An
  // equal generation passes, so epoch and rate changes still apply.
  if (!forced && static_cast<std::int8_t>(config.generation - config_.generation) < 0) return {};
  const auto check = check_decode_caps(settings_.caps, config.codec, config.chroma, config.bit_depth, config.max_width,
                                       config.max_height);
  // A codec, format or size the decoder cannot handle ends the watch through the returned error.
  if (check.unsupported) return std::unexpected(ViewerError::cannot_decode(check.detail));

  const bool new_generation = forced || config.generation != config_.generation;
  const bool new_epoch = forced || config.epoch != config_.epoch;
  // Only a different largest frame needs other buffers; frames parked for this Config are
  // delivered below whichever reassembly takes the stream on.
  if (config.max_frame_bytes != config_.max_frame_bytes) {
    if (auto made = make_reassembler(config); !made) return made;
  } else if (period_of(config) != frame_period_) {
    frame_period_ = period_of(config);
    reassembler_->set_frame_period(frame_period_);
  }
  config_ = config;
  // With the same generation and epoch, only the stored Config fields change; there is no resync.
  if (!new_generation && !new_epoch) return {};

  if (new_generation) {
    // push hands the entry back when the decode queue is full, and a size marker that cannot be
    // queued ends the watch.
    if (ports_.decode->push(FrameEntry::size_marker(config.max_width, config.max_height, config.generation)))
      return std::unexpected(ViewerError::message(MSG_DECODE_QUEUE_FULL));
    if (ports_.unpark_decoder) ports_.unpark_decoder();
  }
  if (new_epoch) {
    // A new epoch makes reassembly forget every slot and restarts the per-epoch counters. A new
    // generation within the same epoch only drops frames of other generations.
    reassembler_->reset();
    reset_epoch_counters(number);
  } else {
    reassembler_->drop_other_generation(config.generation);
  }

  // The frame chain restarts: a keyframe is required and recovery is marked pending with
  // RECOVER_RESTART. No request is sent yet; on_tick sends one at resend_at_, unless a delivered
  // frame clears pending_ first.
  newest_.reset();
  last_delivered_ = 0;
  chain_intact_ = false;
  keyframe_needed_ = true;
  pending_ = true;
  pending_reason_ = RECOVER_RESTART;
  resend_at_ = now + RECOVERY_RESEND_US;

  // An immediate Ping tells the host the current epoch, and the regular Ping schedule restarts
  // from here.
  send_ping(now);
  next_ping_ = now + config_.report_interval_ms * 1000ull;

  // The parked list and generation are taken out and cleared before delivery. Only frames of the
  // new Config's generation are delivered, and only if a generation was parked; the rest go back
  // to the pool.
  auto parked = std::move(parked_);
  parked_.clear();
  const auto parked_gen = parked_gen_;
  parked_gen_.reset();
  for (auto& e : parked) {
    if (parked_gen && e.generation == config.generation) {
      deliver(std::move(e), now);
    } else {
      give_back(std::move(e.buffer));
    }
  }
  return {};
}

void ReceiverCore::send_ping(std::uint64_t now) {
  Ping p;
  // Only the low 32 bits of the time are sent; handle_pong subtracts the echoed value modulo 2^32.
  p.send_time = static_cast<std::uint32_t>(now);
  p.round_trip_us = counters_.round_trip;
  const LossMeter::Report report = loss_.report(now);
  p.pong_datagrams_echo = report.sent;
  p.datagrams_lost = report.lost;
  p.shards_rebuilt = reassembler_->shards_rebuilt();
  p.frames_fed = counters_.fed;
  p.frames_lost = counters_.lost;
  p.recovery_requests = counters_.requests;
  const std::uint32_t latency = ports_.stream->decode_latency.load(std::memory_order_relaxed);
  // decode_latency packs the median in its low 16 bits and the 99th percentile in its high 16
  // bits.
  p.decode_median_us = static_cast<std::uint16_t>(latency & 0xFFFF);
  p.decode_p99_us = static_cast<std::uint16_t>(latency >> 16);
  // The delivery state is 2 while the reference chain is intact and 1 otherwise.
  p.delivery_state = chain_intact_ ? 2 : 1;
  p.reorderings = reassembler_->reorderings();
  p.epoch = config_.epoch;
  ports_.link->send_control(Message{p});
}

void ReceiverCore::send_recovery(std::uint64_t now) {
  RecoveryRequest r;
  // With no frame seen yet, the request sends 0 and sets the NOTHING_KNOWN flag. While a keyframe
  // is needed, last_delivered is sent as 0.
  r.newest_frame = newest_.value_or(0);
  r.last_delivered = keyframe_needed_ ? 0 : last_delivered_;
  r.flags = static_cast<std::uint8_t>((keyframe_needed_ ? RECOVERY_FLAG_KEYFRAME : 0) |
                                      (newest_ ? 0 : RECOVERY_FLAG_NOTHING_KNOWN));
  r.reason = pending_reason_;
  r.epoch = config_.epoch;
  ports_.link->send_control(Message{r});
  // The request count stops at the 32-bit maximum instead of wrapping.
  counters_.requests = saturate32(std::uint64_t{counters_.requests} + 1);
  // While pending_ stays set, on_tick repeats the request every RECOVERY_RESEND_US.
  resend_at_ = now + RECOVERY_RESEND_US;
}

void ReceiverCore::request_recovery(std::uint8_t reason, std::uint64_t now) {
  pending_ = true;
  pending_reason_ = reason;
  send_recovery(now);
}

void ReceiverCore::request_if_idle(std::uint8_t reason, std::uint64_t now) {
  // Only the first trouble sends a request, and the pending request keeps its original reason
  // until a delivery clears it.
  if (!pending_) request_recovery(reason, now);
}

// The gap between Hellos is 250'000 after a not-joined Reject or a park timeout, and 1'000'000
// while the host is silent.
void ReceiverCore::send_hello_if_due(std::uint64_t now, std::uint64_t gap) {
  if (now < next_hello_) return;
  ports_.link->send_control(Message{settings_.join});
  next_hello_ = now + gap;
}

FrameEntry ReceiverCore::entry_of(ReassemblyEvent& event) {
  FrameEntry e;
  e.capacity = event.buffer.capacity();
  e.buffer = std::move(event.buffer);
  e.length = event.header.frame_length;
  e.first_arrival = event.first_arrival;
  e.last_arrival = event.last_arrival;
  e.frame = event.header.frame;
  e.capture_time = event.header.capture_time;
  e.host_latency = event.header.host_latency;
  // Only the keyframe bit of the header flags is kept.
  e.flags = event.header.flags & VIDEO_FLAG_KEYFRAME;
  e.generation = event.header.generation;
  e.reference = event.header.reference;
  return e;
}

void ReceiverCore::drain_events(std::uint64_t now) {
  while (auto event = reassembler_->take_event()) {
    switch (event->kind) {
      case ReassemblyEvent::Kind::Completed: {
        FrameEntry e = entry_of(*event);
        // Completed frames of the current generation are delivered. Frames of the parked
        // generation are kept, up to MAX_PARKED, and all others are returned to the pool.
        if (e.generation == config_.generation) {
          deliver(std::move(e), now);
        } else if (parked_gen_ && e.generation == *parked_gen_ && parked_.size() < MAX_PARKED) {
          parked_.push_back(std::move(e));
        } else {
          give_back(std::move(e.buffer));
        }
        break;
      }
      case ReassemblyEvent::Kind::Lost: {
        // A Failed loss is not added to the lost count but asks for RECOVER_LOCAL recovery. Any
        // other loss is counted and asks for RECOVER_LOST.
        const bool failed = event->reason == LostReason::Failed;
        // Counted modulo 2^32 like the other wire counters: a host whose numbers leap about must
        // not leave the count stuck at its top.
        if (!failed) counters_.lost += event->count;
        // A loss marked no_recovery is still counted, but it neither breaks the chain nor sends a
        // request.
        if (event->no_recovery) break;
        chain_intact_ = false;
        request_if_idle(failed ? RECOVER_LOCAL : RECOVER_LOST, now);
        break;
      }
      case ReassemblyEvent::Kind::KeyframeNeeded:
        keyframe_needed_ = true;
        chain_intact_ = false;
        request_if_idle(RECOVER_LOST, now);
        break;
    }
  }
}

void ReceiverCore::deliver(FrameEntry e, std::uint64_t now) {
  auto& trace = ports_.stream->trace;
  trace.begin(e.frame);
  // The trace is stamped before any check, so frames that are dropped later are traced as well.
  trace.stamp(e.frame, ViewerTrace::CaptureTs, widen_capture_time(e.capture_time, now));
  trace.stamp(e.frame, ViewerTrace::HostUs, e.host_latency);
  trace.stamp(e.frame, ViewerTrace::RecvFirst, e.first_arrival);
  trace.stamp(e.frame, ViewerTrace::RecvLast, e.last_arrival);

  if (e.generation != config_.generation) {
    // A frame of another generation is dropped. A recovery is asked for only if the chain was
    // still intact.
    if (chain_intact_) request_if_idle(RECOVER_LOST, now);
    give_back(std::move(e.buffer));
    return;
  }
  if (!e.keyframe()) {
    // Delta frames are dropped while the chain is broken, until a keyframe arrives.
    if (!chain_intact_) {
      give_back(std::move(e.buffer));
      return;
    }
    // frame - reference is the frame this one depends on. With last_delivered_ 100, frame 103 with
    // reference 2 needs 101, which is newer, so the chain breaks. Reference 3 needs 100 and goes
    // through.
    if (newer(e.frame - e.reference, last_delivered_)) {
      // Its reference never reached the decoder: everything until a keyframe is lost too.
      chain_intact_ = false;
      request_if_idle(RECOVER_LOST, now);
      give_back(std::move(e.buffer));
      return;
    }
  }
  const std::uint32_t frame = e.frame;
  const bool key = e.keyframe();
  // min keeps a last arrival that is earlier than the first from wrapping into a huge unsigned
  // value.
  const std::uint64_t assembly = e.last_arrival - std::min(e.first_arrival, e.last_arrival);
  // A full decode queue hands the frame back. Its buffer returns to the pool, and a local recovery
  // is requested.
  if (auto back = ports_.decode->push(std::move(e))) {
    give_back(std::move(back->buffer));
    chain_intact_ = false;
    request_if_idle(RECOVER_LOCAL, now);
    return;
  }
  counters_.fed = saturate32(std::uint64_t{counters_.fed} + 1);
  reassembly_sum_ += assembly;
  ++reassembly_count_;
  ++second_frames_;
  chain_intact_ = true;
  last_delivered_ = frame;
  if (key) keyframe_needed_ = false;
  // A frame that reached the decoder ends any pending recovery.
  pending_ = false;
  if (ports_.unpark_decoder) ports_.unpark_decoder();
}

void ReceiverCore::write_statistics(std::uint64_t now) {
  auto& s = *ports_.stream;
  // Elapsed time is at least 1, so the rates below never divide by zero.
  const std::uint64_t elapsed = std::max<std::uint64_t>(now - last_stats_, 1);
  s.set_stat(ReceiverStat::Width, config_.width);
  s.set_stat(ReceiverStat::Height, config_.height);
  // Bytes times 8 / 1000 gives kilobits, then scaled to one second: 250'000 bytes over 1'000'000
  // µs gives 2000 kbps.
  s.set_stat(ReceiverStat::ReceivedKbps, saturate32((second_bytes_ * 8 / 1000) * 1'000'000 / elapsed));
  s.set_stat(ReceiverStat::HostKbps, counters_.host_kbps);
  const LossMeter::Span span = loss_.close_second(now);
  counters_.loss_per_mille = span.per_mille;
  s.set_stat(ReceiverStat::LossPerMille, counters_.loss_per_mille);
  s.set_stat(ReceiverStat::RoundTripUs, counters_.round_trip);
  // Frames scaled to one second: 30 frames in 500'000 µs gives 60.
  s.set_stat(ReceiverStat::FramesPerSecond, saturate32(second_frames_ * 1'000'000 / elapsed));
  s.set_stat(ReceiverStat::ReassemblyUs, saturate32(reassembly_sum_ / std::max<std::uint64_t>(reassembly_count_, 1)));
  s.set_stat(ReceiverStat::FecPercent, counters_.fec_percent);
  // The per-second accumulators restart after each write.
  second_bytes_ = second_frames_ = reassembly_sum_ = reassembly_count_ = 0;
  last_stats_ = now;
  // Besides the per-second figures, a loss summary is logged once every LOSS_LINE_US, with per
  // mille written as a percentage: 15 gives "1.5%".
  if (now >= next_loss_line_) {
    next_loss_line_ = now + LOSS_LINE_US;
    emit_log(ports_.log, LogLevel::Info,
             fmt::format("loss {}.{}% of {} datagrams in the last 10 s", span.per_mille / 10, span.per_mille % 10,
                         span.datagrams));
  }
}

std::optional<ReceiverEnd> ReceiverCore::on_tick(std::uint64_t now) {
  auto& stream = *ports_.stream;
  take_returns();

  // Any change in the decoder's error count asks for a keyframe with RECOVER_DECODER.
  const std::uint32_t errors = stream.decode_errors.load(std::memory_order_relaxed);
  if (errors != decode_errors_seen_) {
    decode_errors_seen_ = errors;
    keyframe_needed_ = true;
    chain_intact_ = false;
    request_if_idle(RECOVER_DECODER, now);
  }
  // Any nonzero size rejection from the decoder ends the watch as an unsupported size.
  if (stream.size_rejected.load(std::memory_order_relaxed) != 0)
    return ReceiverEnd(std::unexpected(ViewerError::cannot_decode(UNSUPPORTED_SIZE)));

  // Silence takes priority over a host pause, and a pause over recovery.
  const Notice notice = silent_         ? Notice::HostSilent
                        : host_paused_ ? Notice::HostPaused
                        : pending_     ? Notice::Recovering
                                       : Notice::None;
  stream.notice.store(static_cast<std::uint8_t>(notice), std::memory_order_relaxed);

  if (now - last_stats_ >= 1'000'000) write_statistics(now);

  // A generation parked for longer than PARK_LIMIT_US is dropped. The core then needs a keyframe,
  // asks for recovery and says Hello at most every 250'000.
  if (parked_gen_ && now - parked_since_ > PARK_LIMIT_US) {
    drop_parked();
    parked_gen_.reset();
    keyframe_needed_ = true;
    request_if_idle(RECOVER_LOST, now);
    send_hello_if_due(now, 250'000);
  }

  // Once the reassembler's deadline has passed, slots that waited longer than the jitter allowance
  // expire, ready frames are popped, and the resulting events are handled.
  if (auto d = reassembler_->next_deadline(); d && *d <= now) {
    reassembler_->expire_slots(now, reassembler_->jitter_wait());
    reassembler_->pop_frames(now);
    drain_events(now);
  }

  if (pending_ && now >= resend_at_) send_recovery(now);

  if (now >= next_ping_) {
    send_ping(now);
    next_ping_ = now + config_.report_interval_ms * 1000ull;
  } else if (newest_ && !early_report_sent_ && now - last_video_ >= EARLY_REPORT_US) {
    send_ping(now);
    early_report_sent_ = true;
    next_ping_ = now + config_.report_interval_ms * 1000ull;
  }

  // quiet counts from the last sealed datagram that parsed. Below SILENT_WARN_US, any silence is
  // cleared. Between SILENT_WARN_US and SILENT_END_US, a single warning is logged and a Hello is
  // sent every 1'000'000. At SILENT_END_US, the watch ends.
  const std::uint64_t quiet = now - last_heard_;
  if (quiet < SILENT_WARN_US) {
    if (silent_) {
      silent_ = false;
      emit_log(ports_.log, LogLevel::Info, "the host is back");
    }
  } else {
    if (quiet >= SILENT_END_US) return ReceiverEnd(std::unexpected(ViewerError::host_silent()));
    if (!silent_) {
      silent_ = true;
      emit_log(ports_.log, LogLevel::Warn, "the host has been silent for 3 s");
    }
    send_hello_if_due(now, 1'000'000);
  }
  return std::nullopt;
}

std::uint64_t ReceiverCore::next_deadline(std::uint64_t now) const {
  // The earliest of the tick, the Ping, the recovery resend, the reassembler, the park expiry and
  // the early report. The park expiry adds 1 because on_tick tests with a strict >.
  std::uint64_t t = std::min(now + TICK_US, next_ping_);
  if (pending_) t = std::min(t, resend_at_);
  if (auto d = reassembler_->next_deadline()) t = std::min(t, *d);
  if (parked_gen_) t = std::min(t, parked_since_ + PARK_LIMIT_US + 1);
  if (newest_ && !early_report_sent_) t = std::min(t, last_video_ + EARLY_REPORT_US);
  return t;
}

std::optional<ReceiverEnd> ReceiverCore::handle_reject(const Reject& r, std::uint8_t version) {
  // A full host and a heard probe are not fatal, so the core keeps waiting.
  if (r.reason == REJECT_FULL || r.reason == REJECT_PROBE_HEARD) return std::nullopt;
  if (r.reason == REJECT_NOT_JOINED) return std::nullopt;  // the caller sends the Hello
  return ReceiverEnd(std::unexpected(ViewerError::rejected(r.reason, static_cast<std::uint8_t>(r.detail), version, r.app)));
}

std::optional<ReceiverEnd> ReceiverCore::handle_video(const VideoDatagram& video, std::optional<std::uint64_t> number,
                                                     std::uint64_t now) {
  const auto& h = video.header;
  if (settings_.drop_ppm > 0) {
    // When drop_ppm is set, a 13/7/17 xorshift step drops about drop_ppm in a million video
    // datagrams before any other handling.
    xorshift_ ^= xorshift_ << 13;
    xorshift_ ^= xorshift_ >> 7;
    xorshift_ ^= xorshift_ << 17;
    if (xorshift_ % 1'000'000 < settings_.drop_ppm) return std::nullopt;
  }
  // A datagram of an older generation is ignored entirely, and it does not even count as recent
  // video.
  if (static_cast<std::int8_t>(h.generation - config_.generation) < 0) return std::nullopt;
  // A newer generation is parked, but only if it is newer than any generation already parked.
  // Frames of the current generation advance newest_.
  if (newer_than_current(h.generation)) {
    if (!parked_gen_ || static_cast<std::int8_t>(h.generation - *parked_gen_) > 0) park_generation(h.generation, now);
  } else if (!newest_ || newer(h.frame, *newest_)) {
    newest_ = h.frame;
  }
  last_video_ = now;
  early_report_sent_ = false;
  take_returns();
  auto accepted = reassembler_->accept_video(h, video.payload, now);
  // Every datagram except a duplicate is reported to the loss meter with its sender number.
  if (accepted || accepted.error() != ReassemblyError::Duplicate) loss_.video(number);
  if (!accepted) {
    const auto e = accepted.error();
    // Only oversize, inconsistent and no-buffer errors are logged, and lost_locally_warning_
    // limits how often.
    if ((e == ReassemblyError::Oversize || e == ReassemblyError::Inconsistent || e == ReassemblyError::NoBuffer) &&
        lost_locally_warning_.allow(now))
      emit_log(ports_.log, LogLevel::Warn, fmt::format("frame {} lost locally: {}", h.frame, fmt_reassembly_error(e)));
  }
  drain_events(now);
  return std::nullopt;
}

std::optional<ReceiverEnd> ReceiverCore::handle_pong(const Pong& pong, std::optional<std::uint64_t> number,
                                                    std::uint64_t now) {
  // The round trip is the low 32 bits of now minus the echoed time, modulo 2^32, less the host's
  // hold time. For example, 5'000'000 - 4'960'000 - 10'000 gives 30'000 µs.
  const std::int64_t rtt =
      static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint32_t>(now) - pong.echoed_time)) - pong.hold_us;
  const std::uint32_t measured = rtt < 0 ? 0 : static_cast<std::uint32_t>(rtt);
  // A negative result counts as 0, a result of 1'000'000 or more is discarded, and the stored
  // value is at least 1.
  if (measured < 1'000'000) counters_.round_trip = std::max<std::uint32_t>(measured, 1);
  counters_.host_kbps = pong.bitrate_kbps;
  counters_.fec_percent = pong.fec_percent;
  host_paused_ = (pong.flags & PONG_FLAG_PAUSED) != 0;
  // A Pong that reached us after a newer one keeps the newer one's count.
  (void)loss_.pong(pong.datagrams_sent, number, now);

  // A Pong that names a newer generation parks it just as newer video does.
  if (newer_than_current(pong.generation) &&
      (!parked_gen_ || static_cast<std::int8_t>(pong.generation - *parked_gen_) > 0))
    park_generation(pong.generation, now);

  // The Pong's last frame can name frames whose datagrams never arrived. If it is newer than
  // anything the reassembler has seen or been told of, it is announced so reassembly can settle
  // those frames and pop what is ready.
  if ((pong.flags & PONG_FLAG_NO_VIDEO_YET) == 0 && pong.generation == config_.generation && newest_) {
    if (newer(pong.last_frame, *newest_)) newest_ = pong.last_frame;
    const auto latest = reassembler_->latest();
    const auto announced = reassembler_->announced();
    if ((!latest || newer(pong.last_frame, *latest)) && (!announced || newer(pong.last_frame, *announced))) {
      reassembler_->announce_sent(pong.last_frame);
      reassembler_->pop_frames(now);
    }
    drain_events(now);
  }
  return std::nullopt;
}

std::optional<ReceiverEnd> ReceiverCore::on_datagram(const RecvOutcome& got, std::uint64_t now) {
  // Unsealed Rejects answer a Hello before admission; from here on the host only sends sealed
  // ones, and anyone who can forge the host's address could end the watch with an unsealed one.
  if (got.kind != RecvOutcome::Kind::Sealed) return std::nullopt;
  // Bytes count toward the received rate even when the datagram does not parse.
  second_bytes_ += got.inner.size();
  // The host's sender numbers Video, Pongs and Configs in the order it sends them.
  const std::optional<std::uint64_t> number =
      got.selector == HOST_SELECTOR_SENDER ? std::optional(got.packet_number) : std::nullopt;
  auto parsed = parse_datagram(got.inner);
  if (!parsed) return std::nullopt;
  // Only a datagram that parses counts as hearing from the host.
  last_heard_ = now;

  if (const auto* audio = std::get_if<AudioDatagram>(&*parsed)) {
    // Only format 1 with at most 960 samples is queued, and only when an audio ring exists: 960
    // samples give a frame_count of 240.
    if (audio->header.format == 1 && audio->samples.size() <= 960 && ports_.audio != nullptr) {
      AudioSlot slot;
      std::copy(audio->samples.begin(), audio->samples.end(), slot.samples.begin());
      slot.sequence = audio->header.sequence;
      slot.frame_count = static_cast<std::uint16_t>(audio->samples.size() / 4);
      (void)ports_.audio->push(slot);  // a full ring drops the packet
    }
    return std::nullopt;
  }
  if (const auto* video = std::get_if<VideoDatagram>(&*parsed)) return handle_video(*video, number, now);
  const auto* message = std::get_if<Message>(&*parsed);
  if (message == nullptr) return std::nullopt;

  if (const auto* r = std::get_if<Reject>(message)) {
    // A not-joined Reject is answered with a Hello at most every 250'000; handle_reject then
    // returns no end.
    if (r->reason == REJECT_NOT_JOINED) send_hello_if_due(now, 250'000);
    return handle_reject(*r, r->version);
  }
  if (const auto* config = std::get_if<Config>(message)) {
    // A Config that fails to apply ends the watch with its error.
    if (auto s = start_generation(*config, now, false, number); !s)
      return ReceiverEnd(std::unexpected(std::move(s.error())));
    return std::nullopt;
  }
  if (const auto* pong = std::get_if<Pong>(message)) return handle_pong(*pong, number, now);
  if (const auto* bye = std::get_if<Bye>(message)) {
    // host_ended_ stops finish from sending a Bye back, and the stream flag publishes the end to
    // the other threads that read it.
    host_ended_ = true;
    ports_.stream->host_ended.store(1, std::memory_order_relaxed);
    // An unsupported-format Bye ends as cannot-decode, and any other reason ends the watch
    // cleanly.
    if (bye->reason == BYE_UNSUPPORTED) return ReceiverEnd(std::unexpected(ViewerError::cannot_decode(bye->detail)));
    emit_log(ports_.log, LogLevel::Info, fmt::format("the host ended the share ({})", fmt_bye_reason(bye->reason)));
    return ReceiverEnd{};
  }
  return std::nullopt;
}

void ReceiverCore::finish(const ReceiverEnd& result) {
  // Logs the epoch's totals whatever way the watch ended.
  emit_log(ports_.log, LogLevel::Info,
           fmt::format("this epoch: {} frames fed, {} lost, {} packets rebuilt by FEC, {} recovery requests, {} "
                       "reorderings, rtt {} us, host bitrate {} kbps",
                       counters_.fed, counters_.lost, reassembler_->shards_rebuilt(), counters_.requests,
                       reassembler_->reorderings(), counters_.round_trip, counters_.host_kbps));
  if (!host_ended_) {
    Bye bye{BYE_LEAVE, UnsupportedDetail{0}};
    // A cannot-decode end tells the host why with BYE_UNSUPPORTED and its detail; every other end
    // sends BYE_LEAVE.
    if (!result && result.error().kind == ViewerError::Kind::CannotDecode) {
      bye = Bye{BYE_UNSUPPORTED, result.error().unsupported_detail()};
    }
    say_bye_twice(*ports_.link, bye);
  }
  // Frames still parked give their buffers back to the pool.
  drop_parked();
}

}  // namespace glw
