/*
 * Starts a ReceiverCore at time T0 over a FakeLink whose clock the tests move by hand, so nothing
 * depends on real time. Tests feed the core through inner(), message() and frame(), which hand
 * over already-sealed datagrams, and through tick(). They then read results from two places: what
 * the core put on the decode ring (decoded) and what it sent back on the link (sent). The harness
 * keeps the consumer end of the decode ring and the producer end of the returns ring, so a test
 * can play the decoder. If the start fails, core stays null and start_error holds the reason, so
 * inner() and tick() need a successful start.
 */
#pragma once
// A receiver core wired to a scripted link, real rings and a stream record, on a fake clock.
#include <memory>
#include <string>
#include <vector>

#include "fake_link.hpp"
#include "frame_maker.hpp"
#include "viewer/receiver_core.hpp"

namespace glw::test {

// Allows only the format bit named below and gives codecs[1] the same limit for both of its
// values, 4096 unless a test passes another.
inline DecodeCaps hevc_caps(std::uint16_t max = 4096) {
  DecodeCaps caps;
  caps.format_mask = 0x02;  // HEVC 4:2:0 8-bit
  caps.codecs[1] = {max, max};
  return caps;
}

// generation and epoch are parameters so a test can build a follow-up Config for the same stream
// in a new epoch, as stream_config(1, 2) does in the loss tests.
inline Config stream_config(std::uint8_t generation = 1, std::uint8_t epoch = 1) {
  Config c;
  c.generation = generation;
  c.epoch = epoch;
  c.codec = 2;
  c.frame_rate_centi = 6000;
  c.width = c.max_width = 1280;
  c.height = c.max_height = 720;
  c.max_frame_bytes = 65536;
  c.report_interval_ms = 1000;
  return c;
}

// What a receiver thread works with besides its link: the stream record and its three rings.
struct ReceiverRings {
  // Each ReceiverRings owns its own stream record and rings; ports() hands out pointers into these
  // members, so the ReceiverRings must outlive the ReceiverPorts built from it and must not be
  // moved while they are in use.
  std::shared_ptr<StreamShared> stream =
      new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  // Each pair is the producer and consumer end of one ring. The receiver gets the decode and audio
  // producers and the returns consumer; the other ends stay here for the test.
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  std::pair<RingProducer<AudioSlot>, RingConsumer<AudioSlot>> audio = ring_pair<AudioSlot>(AUDIO_RING_SIZE);

  ReceiverPorts ports(LinkPort& link) {
    ReceiverPorts p;
    p.link = &link;
    p.stream = stream;
    p.decode = &decode.first;
    p.returns = &returns.second;
    p.audio = &audio.first;
    return p;
  }
};

struct ReceiverHarness {
  static constexpr std::uint64_t T0 = 5'000'000'000ull;

  FakeLink link;
  std::shared_ptr<StreamShared> stream =
      new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> decode = ring_pair<FrameEntry>(DECODE_RING_SIZE);
  std::pair<RingProducer<FrameEntry>, RingConsumer<FrameEntry>> returns = ring_pair<FrameEntry>(RETURN_RING_SIZE);
  std::pair<RingProducer<AudioSlot>, RingConsumer<AudioSlot>> audio = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  int unparks = 0;
  std::vector<std::string> logs;
  std::unique_ptr<ReceiverCore> core;
  std::optional<ViewerError> start_error;

  explicit ReceiverHarness(Config config = stream_config(), std::uint32_t drop_ppm = 0, DecodeCaps caps = hevc_caps()) {
    link.t = T0;
    link.peer = *parse_socket_addr("127.0.0.1:47777");
    ReceiverPorts ports;
    ports.link = &link;
    ports.stream = stream;
    ports.decode = &decode.first;
    ports.returns = &returns.second;
    ports.audio = &audio.first;
    // unparks counts the core's requests to wake the decoder; logs keeps every log line whatever
    // its level.
    ports.unpark_decoder = [this] { ++unparks; };
    ports.log = [this](LogLevel, const std::string& l) { logs.push_back(l); };
    ReceiverSettings settings;
    settings.join.token.bytes[0] = 1;
    settings.config = config;
    settings.caps = caps;
    settings.drop_ppm = drop_ppm;
    auto started = ReceiverCore::start(std::move(ports), settings, link.t);
    if (started) {
      core = std::move(*started);
    } else {
      start_error = started.error();
    }
  }

  std::uint64_t now() const { return link.t; }
  // The core sees the new time only at the next inner() or tick(), since both pass link.t.
  void advance(std::uint64_t us) { link.t += us; }

  // The host's sender numbers what it seals in the order it sends; by default that is the order
  // of arrival here.
  std::uint64_t next_number = 1;
  std::optional<ReceiverEnd> inner(const std::vector<std::uint8_t>& bytes) { return inner(bytes, next_number++); }
  // Passing the number explicitly lets a test deliver datagrams out of the order they were
  // numbered, and does not advance next_number.
  std::optional<ReceiverEnd> inner(const std::vector<std::uint8_t>& bytes, std::uint64_t number) {
    RecvOutcome got;
    got.kind = RecvOutcome::Kind::Sealed;
    got.from = *link.peer;
    got.inner = bytes;
    got.packet_number = number;
    return core->on_datagram(got, link.t);
  }
  std::optional<ReceiverEnd> message(const Message& m) { return inner(encoded(m)); }
  // Every datagram of a frame, in order, except those whose index is in `skip`.
  std::optional<ReceiverEnd> frame(const FrameShape& shape, std::vector<std::size_t> skip = {}) {
    auto datagrams = frame_datagrams(shape);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
      // Stops at the first datagram after which the core reports an end, so the rest of the frame
      // is never delivered.
      if (auto end = inner(datagrams[i])) return end;
    }
    return std::nullopt;
  }
  std::optional<ReceiverEnd> tick() { return core->on_tick(link.t); }

  // Everything on the decode ring, oldest first.
  std::vector<FrameEntry> decoded() {
    std::vector<FrameEntry> out;
    while (auto e = decode.second.pop()) out.push_back(std::move(*e));
    return out;
  }
  // Frame numbers delivered (size markers as 0xFFFFFFFF).
  std::vector<std::uint32_t> decoded_frames() {
    std::vector<std::uint32_t> out;
    // Size markers carry no frame number of their own, so they show up as MARKER in the result.
    for (auto& e : decoded()) out.push_back(e.is_size_marker() ? 0xFFFFFFFFu : e.frame);
    return out;
  }
  template <class M>
  std::vector<M> sent() const {
    std::vector<M> out;
    // Send times are dropped; only the messages of type M remain, in the order they were sent.
    for (const auto& [at, m] : link.sent_of<M>()) out.push_back(m);
    return out;
  }
  // After this, sent<M>() shows only what later calls make the core send.
  void clear_sent() { link.sent.clear(); }
};

// The value decoded_frames() uses in place of a size marker's frame number.
inline constexpr std::uint32_t MARKER = 0xFFFFFFFFu;

}  // namespace glw::test
