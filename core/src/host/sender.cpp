/*
 * Sends the share from the sender thread. Commands from control add, activate, answer and remove
 * viewers. Audio packets are sealed once and copied to each active viewer that wants sound. Each
 * frame's datagrams are sealed once into sealed_ and sent to every active viewer, with parity
 * going only to viewers that chose FEC. run_sender drains commands, checks stop, forwards audio
 * and sends at most one frame per pass. A viewer's shared first_frame slot gets its epoch and
 * frame on its first frame, and is zeroed when the viewer leaves that slot.
 */
#include "host/sender.hpp"

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "base/log_limit.hpp"
#include "app/rate_limit.hpp"
#include "base/version.hpp"
#include "platform/threads.hpp"

namespace glw {
namespace {

// Each sealed datagram gets a fixed slot of this size in sealed_.
constexpr std::size_t SEALED_STRIDE = MAX_SEALED_DATAGRAM;
constexpr std::size_t MAX_FRAME_DATAGRAMS = SEND_BUFFER_DATAGRAMS;  // parity frames have at most 256 in all

}  // namespace

// Rounds k * fec_percent / 100 up, with a floor of 2 and a ceiling of MAX_PARITY_SHARDS and 256 -
// k, so data plus parity never exceeds 256. Example: k = 10 at 20 % gives (200 + 99) / 100 = 2; k
// = 3 at 10 % gives 1, which is raised to 2. Zero percent, or k outside 1..MAX_PARITY_DATA_SHARDS,
// gives no parity.
unsigned parity_count(std::uint32_t k, std::uint8_t fec_percent) {
  if (k < 1 || k > MAX_PARITY_DATA_SHARDS || fec_percent == 0) return 0;
  const auto product = static_cast<std::uint16_t>(k * fec_percent);  // at most 254 * 50
  const unsigned wanted = std::max(2u, (product + 99u) / 100u);
  return std::min({MAX_PARITY_SHARDS, 256u - k, wanted});
}

Config build_config(const CaptureInfo& info, std::uint8_t epoch, std::uint32_t bitrate_kbps) {
  Config c;
  c.generation = info.generation;
  c.codec = 2;
  c.chroma = 1;
  c.bit_depth = 8;
  c.reserved_8 = 1;
  c.epoch = epoch;
  // The frame rate is sent in hundredths, capped at 24000: 60 fps gives 6000.
  c.frame_rate_centi = static_cast<std::uint16_t>(std::min<std::uint64_t>(std::uint64_t{info.fps} * 100, 24000));
  c.width = info.width;
  c.height = info.height;
  c.max_width = info.max_width;
  c.max_height = info.max_height;
  c.max_frame_bytes = info.frame_cap;
  c.bitrate_kbps = bitrate_kbps;
  c.reserved_28 = 0;
  c.report_interval_ms = 1000;
  c.reserved_34 = 5000;
  c.app = parse_version();
  c.reserved_44 = 1;
  return c;
}

std::unique_ptr<Sender> Sender::create(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared,
                                       Clock& clock) {
  std::unique_ptr<Sender> sender(new Sender(port, keys, std::move(shared), clock));
  // Null when the sealed buffer could not be allocated.
  if (!sender->sealed_) return nullptr;
  return sender;
}

Sender::Sender(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, Clock& clock)
    : port_(port), shared_(std::move(shared)), clock_(clock), host_key_(keys.host_key),
      sealed_(allocate_bytes(MAX_FRAME_DATAGRAMS * SEALED_STRIDE)) {
  targets_.reserve(MAX_VIEWERS);
  views_.reserve(MAX_FRAME_DATAGRAMS);
  batch_.reserve(MAX_FRAME_DATAGRAMS);
  order_.reserve(MAX_VIEWERS);
  const CaptureInfo info = shared_->capture_info();
  // generation_ stays 0 until a capture is present; broadcast_config updates it and pongs report
  // it.
  generation_ = info.present != 0 ? info.generation : 0;
}

SendTarget* Sender::find(const SocketAddr& address) {
  for (auto& t : targets_)
    if (t.address == address) return &t;
  return nullptr;
}

void Sender::zero_first_frame(std::uint64_t slot) {
  // Slots at or past MAX_VIEWERS are ignored.
  if (slot < MAX_VIEWERS) shared_->first_frame[slot].store(0, std::memory_order_relaxed);
}

// Callers place the plaintext at SEALED_HOST_HEADER within out. A failure, or a result longer than
// MAX_SEALED_DATAGRAM, yields 0, which every caller treats as nothing to send.
std::size_t Sender::seal(std::span<std::uint8_t> out, std::size_t plain_length) {
  auto sealed = sealer_.seal(host_key_, plain_length, out);
  if (!sealed) {
    GLW_WARN_EVERY_SECOND("sealing: {}", sealed.error());
    return 0;
  }
  return *sealed <= MAX_SEALED_DATAGRAM ? *sealed : 0;
}

void Sender::send_one(DatagramView datagram, const SocketAddr& to) {
  auto sent = port_.send_to(datagram, to);
  // Timeouts pass silently; other failures warn at most once a second.
  if (!sent && !is_timeout(sent.error())) GLW_WARN_EVERY_SECOND("send to {}: {}", to, sent.error().text);
}

void Sender::send_control(const SocketAddr& to, const Message& message) {
  // scratch_ is reused for every message, so each datagram is sent before the next one is built.
  auto plain = std::span(scratch_).subspan(SEALED_HOST_HEADER, MAX_PLAIN_DATAGRAM);
  auto length = encode_message(message, plain);
  if (!length) {
    GLW_WARN_EVERY_SECOND("encoding {}: {}", fmt_datagram_kind(message_kind(message)), fmt_datagram_error(length.error()));
    return;
  }
  const std::size_t sealed = seal(scratch_, *length);
  if (sealed != 0) send_one(std::span(scratch_).first(sealed), to);
}

void Sender::send_config(const SendTarget& target, const CaptureInfo& info) {
  send_control(target.address, build_config(info, target.epoch, shared_->encoder_kbps.load(std::memory_order_relaxed)));
}

void Sender::broadcast_config() {
  const CaptureInfo info = shared_->capture_info();
  // There is nothing to announce before a capture exists.
  if (info.present == 0) return;
  generation_ = info.generation;
  for (const auto& t : targets_) send_config(t, info);
}

void Sender::apply(const SenderCommand& command) {
  if (const auto* add = std::get_if<SenderCommand::AddViewer>(&command.what)) {
    SendTarget* target = find(add->address);
    const SendTarget fresh{0, 0, add->address, add->slot, 0, false, add->fec, add->audio, add->epoch};
    // An existing target with a new epoch, or a reset request, is replaced by a fresh entry built
    // from the command. Otherwise only its fec and audio choices change, keeping its activity and
    // counters.
    if (target != nullptr) {
      if (add->epoch != target->epoch || add->reset) {
        // A target that moved to another slot leaves no word behind in the old one, where the
        // next viewer of that slot would otherwise find a first frame that was never its own.
        if (target->slot != add->slot) zero_first_frame(target->slot);
        *target = fresh;
        zero_first_frame(add->slot);
      } else {
        target->fec = add->fec;
        target->audio = add->audio;
      }
    } else {
      // A new viewer is dropped silently once MAX_VIEWERS targets are held.
      if (targets_.size() >= MAX_VIEWERS) return;
      targets_.push_back(fresh);
      target = &targets_.back();
      zero_first_frame(add->slot);
    }
    // Every add, repeated or not, is answered with the current config once a capture exists.
    const CaptureInfo info = shared_->capture_info();
    if (info.present != 0) send_config(*target, info);
  } else if (const auto* activate = std::get_if<SenderCommand::Activate>(&command.what)) {
    if (SendTarget* target = find(activate->address)) {
      // Only active targets receive frames and audio.
      target->active = true;
      GLW_LOG_LIMITED(LogLevel::Info, MAX_VIEWERS, clock_.now_us(), "viewer {} active",
                      canonical_addr(activate->address));
    }
  } else if (const auto* pong = std::get_if<SenderCommand::Pong>(&command.what)) {
    const SendTarget* target = find(pong->address);
    if (target == nullptr) return;
    const std::uint64_t now = clock_.now_us();
    Pong p;
    p.echoed_time = pong->ping_time;
    // hold_us is how long the ping waited here, capped at 65535, and 0 if the clock reads earlier.
    // A ping received at 1000 and answered at 1800 gives 800.
    p.hold_us = static_cast<std::uint16_t>(now > pong->received_us ? std::min<std::uint64_t>(now - pong->received_us, 65535) : 0);
    p.flags = static_cast<std::uint8_t>((shared_->recreating.load(std::memory_order_relaxed) ? PONG_FLAG_PAUSED : 0) |
                                        (target->frame_state == 0 ? PONG_FLAG_NO_VIDEO_YET : 0));
    p.generation = generation_;
    // last_frame stays 0 until the target has received a frame.
    p.last_frame = target->frame_state == 1 ? target->last_frame : 0;
    p.datagrams_sent = target->datagrams_sent;
    p.bitrate_kbps = shared_->encoder_kbps.load(std::memory_order_relaxed);
    p.fec_percent = target->fec ? shared_->fec_percent : 0;
    p.viewer_count = static_cast<std::uint8_t>(std::min<std::size_t>(targets_.size(), 255));
    send_control(pong->address, p);
  } else if (const auto* remove = std::get_if<SenderCommand::Remove>(&command.what)) {
    if (remove->bye) {
      const Bye bye{remove->reason, remove->detail};
      // The bye is sent twice, so a single lost datagram does not lose it.
      send_control(remove->address, bye);
      send_control(remove->address, bye);
    }
    auto it = std::find_if(targets_.begin(), targets_.end(), [&](const SendTarget& t) { return t.address == remove->address; });
    if (it != targets_.end()) {
      // The slot's first-frame word is cleared so the next viewer of that slot does not inherit
      // it.
      zero_first_frame(it->slot);
      targets_.erase(it);
    }
  }
}

void Sender::forward_audio(const AudioPacket& packet) {
  const auto wants = [](const SendTarget& t) { return t.active && t.audio; };
  // Nothing is sealed when no active viewer wants sound.
  if (std::none_of(targets_.begin(), targets_.end(), wants)) return;
  auto plain = std::span(scratch_).subspan(SEALED_HOST_HEADER, MAX_PLAIN_DATAGRAM);
  AudioHeader header;
  header.sequence = packet.sequence;
  header.timestamp = packet.timestamp;
  header.frame_count = MAX_AUDIO_FRAMES;
  header.format = 1;
  auto written = write_audio_header(header, plain);
  if (!written) {
    GLW_WARN_EVERY_SECOND("encoding AUDIO: {}", fmt_datagram_error(written.error()));
    return;
  }
  std::memcpy(plain.data() + *written, packet.pcm.data(), packet.pcm.size());
  const std::size_t sealed = seal(scratch_, *written + packet.pcm.size());
  if (sealed == 0) return;
  for (const auto& t : targets_)
    if (wants(t)) send_one(std::span(scratch_).first(sealed), t.address);
  // bytes_sent counts the sealed packet once, however many viewers received it.
  shared_->bytes_sent.fetch_add(sealed, std::memory_order_relaxed);
}

void Sender::send_frame(PacketizedFrame& frame) {
  if (frame.config_changed) broadcast_config();
  std::size_t active = 0;
  for (const auto& t : targets_) active += t.active ? 1 : 0;
  // With no active viewer the frame is dropped before any trace stamp or sealing.
  if (active == 0) return;
  TraceTable& trace = *shared_->trace;
  trace.stamp(frame.frame, HostTrace::SendFirst, clock_.now_us());
  // The first viewer sent to rotates with each frame: with three targets and rotation_ at 1, the
  // order is 1, 2, 0.
  rotation_ = (rotation_ + 1) % std::max<std::size_t>(targets_.size(), 1);
  order_.clear();
  for (std::size_t i = 0; i < targets_.size(); ++i) order_.push_back((rotation_ + i) % targets_.size());

  const std::size_t k = frame.fragments.data_shards;
  auto buffer = frame.buffer.span();
  const bool any_fec = std::any_of(targets_.begin(), targets_.end(), [](const SendTarget& t) { return t.active && t.fec; });
  // Parity is computed only when some active viewer chose FEC. A failed encode, or a buffer too
  // short for k + p datagrams, falls back to no parity.
  std::size_t p = any_fec ? parity_count(static_cast<std::uint32_t>(k), shared_->fec_percent) : 0;
  if (p != 0) {
    if (auto parity = fec_encode(buffer, frame.fragments, static_cast<unsigned>(p)); !parity) {
      GLW_WARN_EVERY_SECOND("parity for frame {}: {}", frame.frame, fmt_datagram_error(parity.error()));
      p = 0;
    } else if (buffer.size() < (k + p) * MAX_PLAIN_DATAGRAM) {
      p = 0;
    }
  }
  // Seal every datagram once, whatever the number of viewers.
  views_.clear();
  for (std::size_t i = 0; i < k + p && i < MAX_FRAME_DATAGRAMS; ++i) {
    // Only the last data datagram can be shorter; parity and all other data datagrams are full
    // length.
    const std::size_t plain_length = i + 1 == k ? frame.fragments.last_datagram_length : MAX_PLAIN_DATAGRAM;
    auto slot = std::span(sealed_.get() + i * SEALED_STRIDE, SEALED_STRIDE);
    std::memcpy(slot.data() + SEALED_HOST_HEADER, buffer.data() + i * MAX_PLAIN_DATAGRAM, plain_length);
    const std::size_t sealed = seal(slot, plain_length);
    // A failed seal leaves an empty view, which neither send path transmits.
    views_.push_back(slot.first(sealed));
    if (!port_.batches() && sealed != 0) {
      // Datagram by datagram: each goes round the viewers before the next is sealed.
      const bool parity = i >= k;
      for (std::size_t t : order_) {
        const SendTarget& target = targets_[t];
        if (target.active && (!parity || target.fec)) send_one(views_.back(), target.address);
      }
    }
    if (sealed != 0) shared_->bytes_sent.fetch_add(sealed, std::memory_order_relaxed);
  }
  // Batching ports send only after every datagram is sealed, one batch per viewer in the rotated
  // order.
  if (port_.batches()) send_frame_batched(k, p);

  for (auto& t : targets_) {
    if (!t.active) continue;
    // datagrams_sent counts k, plus p for FEC viewers, whether or not each seal succeeded.
    t.datagrams_sent += static_cast<std::uint32_t>(k + (t.fec ? p : 0));
    // The slot's word is written only on the target's first frame, packed with its epoch;
    // decide_recovery reads this word as the viewer's first-frame word.
    if (t.frame_state == 0 && t.slot < MAX_VIEWERS)
      shared_->first_frame[t.slot].store(pack_first_frame(t.epoch, frame.frame), std::memory_order_relaxed);
    t.frame_state = 1;
    t.last_frame = frame.frame;
  }
  if (frame.config_changed) broadcast_config();
  trace.stamp(frame.frame, HostTrace::SendLast, clock_.now_us());
}

void Sender::send_frame_batched(std::size_t k, std::size_t p) {
  for (std::size_t t : order_) {
    const SendTarget& target = targets_[t];
    if (!target.active) continue;
    batch_.clear();
    const std::size_t count = k + (target.fec ? p : 0);
    // Stops at views_.size(), so a frame cut short at MAX_FRAME_DATAGRAMS is not read past its
    // end.
    for (std::size_t i = 0; i < count && i < views_.size(); ++i)
      if (!views_[i].empty()) batch_.push_back(views_[i]);
    auto sent = port_.send_batch(batch_, target.address);
    if (!sent) GLW_WARN_EVERY_SECOND("send to {}: {}", target.address, sent.error().text);
  }
}

void Sender::say_goodbye() {
  std::vector<SocketAddr> addresses;
  for (const auto& t : targets_) addresses.push_back(t.address);
  // The addresses are copied first, and each target gets the bye twice, BYE_REPEAT_US apart.
  const Bye bye{BYE_ENDED, UnsupportedDetail{0}};
  for (const auto& a : addresses) send_control(a, bye);
  clock_.sleep_until_us(clock_.now_us() + BYE_REPEAT_US);
  for (const auto& a : addresses) send_control(a, bye);
}

void run_sender(Sender& sender, std::shared_ptr<HostShared> shared, SenderRings rings, Parker& parker) {
  if (auto priority = set_current_thread_priority(ThreadPriority::AboveNormal); !priority)
    GLW_WARN("sender priority: {}", priority.error().text);
  while (true) {
    while (auto command = rings.commands.pop()) sender.apply(*command);
    if (shared->stopping()) break;
    while (auto packet = rings.audio.pop()) sender.forward_audio(*packet);
    auto frame = rings.frames.pop();
    if (!frame) {
      // With no frame waiting, the thread parks for up to 50 ms; the capture and audio threads
      // unpark it after each push.
      parker.park(std::chrono::milliseconds(50));
      continue;
    }
    sender.send_frame(*frame);
    // The buffer goes back to the free ring, where capture_encode can fill it again.
    if (rings.free_buffers.push(std::move(frame->buffer))) GLW_WARN_EVERY_SECOND("send buffer ring full");
  }
  sender.say_goodbye();
}

}  // namespace glw
