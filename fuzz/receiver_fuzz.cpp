// The viewer's receiver fed arbitrary inner datagrams, sealed under the share's host key and
// opened again as the link would, mixed with well-formed Video shards, Configs and Pongs with
// fuzzed fields, clock steps, timer turns and the decoder handing buffers back. Nothing it does
// may crash, and every frame it hands the decoder must fit its buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "proto/datagram.hpp"
#include "viewer/link_codec.hpp"
#include "viewer/receiver_core.hpp"

namespace {

// Aborts, so the fuzzer records any broken invariant as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

// A link that never receives anything and keeps its own clock. Control messages are only encoded
// into a private 1200-byte buffer, which checks that every message the core sends fits. Unsealed
// sends and connects do nothing.
class NullLink : public glw::LinkPort {
 public:
  // The clock that now() returns; the loop steps it directly. wait_until moves it towards the
  // deadline but at most 50 000 ahead and never back: t 1 000 000 with deadline 2 000 000 gives 1
  // 050 000.
  std::uint64_t t = 1'000'000;
  std::uint64_t now() override { return t; }
  bool has_peer() const override { return true; }
  void send_control(const glw::Message& m) override { check(glw::encode_message(m, buffer).has_value()); }
  void send_control_to(const glw::Message& m, const std::optional<glw::SocketAddr>&) override { send_control(m); }
  void send_unsealed_to(std::span<const std::uint8_t>, const glw::SocketAddr&) override {}
  glw::RecvOutcome recv(std::span<std::uint8_t>) override { return glw::RecvOutcome::nothing(); }
  glw::IoResult<void> connect(const glw::SocketAddr&) override { return {}; }
  void wait_until(std::uint64_t deadline) override { t = std::max(t, std::min(deadline, t + 50'000)); }

 private:
  std::array<std::uint8_t, 1200> buffer{};
};

// Room keys derived once from a fixed token whose byte i is i*9+1, so every run seals under the
// same host key.
const glw::RoomKeys& keys() {
  static const glw::RoomKeys k = [] {
    glw::ShareToken token{};
    for (std::size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<std::uint8_t>(i * 9 + 1);
    return glw::derive_room_keys(token);
  }();
  return k;
}

// Config fields drawn from the input within bounds. Width and height also set the maxima, and
// epoch is only ever 1 or 2.
glw::Config fuzzed_config(FuzzedDataProvider& in) {
  glw::Config c;
  c.generation = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
  c.epoch = in.ConsumeIntegralInRange<std::uint8_t>(1, 2);
  c.frame_rate_centi = in.ConsumeIntegral<std::uint16_t>();
  c.width = c.max_width = in.ConsumeIntegralInRange<std::uint16_t>(16, 5000);
  c.height = c.max_height = in.ConsumeIntegralInRange<std::uint16_t>(16, 5000);
  c.max_frame_bytes = in.ConsumeIntegralInRange<std::uint32_t>(1, 40'000);
  c.report_interval_ms = in.ConsumeIntegralInRange<std::uint16_t>(1, 5000);
  return c;
}

}  // namespace

// Each run builds a fresh receiver over three rings, with its config and drop rate taken from the
// first input bytes. If start fails, the run ends without any checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  NullLink link;
  auto stream = glw::new_stream_shared(std::make_shared<std::atomic<bool>>(false),
                                       std::make_shared<std::atomic<std::uint8_t>>(100));
  // The receiver gets the first end of decode and audio and the second end of returns; the loop
  // plays the decoder on the opposite ends.
  auto decode = glw::ring_pair<glw::FrameEntry>(glw::DECODE_RING_SIZE);
  auto returns = glw::ring_pair<glw::FrameEntry>(glw::RETURN_RING_SIZE);
  auto audio = glw::ring_pair<glw::AudioSlot>(glw::AUDIO_RING_SIZE);

  glw::ReceiverPorts ports;
  ports.link = &link;
  ports.stream = stream;
  ports.decode = &decode.first;
  ports.returns = &returns.second;
  ports.audio = &audio.first;
  ports.log = [](glw::LogLevel, const std::string&) {};
  glw::ReceiverSettings settings;
  settings.config = fuzzed_config(in);
  settings.caps.format_mask = 0x02;
  settings.caps.codecs[1] = {4096, 4096};
  // When the next bool is true, a drop rate of up to 1 000 000 ppm is drawn; otherwise nothing is
  // dropped.
  settings.drop_ppm = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 1'000'000) : 0;
  auto started = glw::ReceiverCore::start(std::move(ports), settings, link.t);
  if (!started) return 0;
  auto& core = **started;

  // Replay state shared by every classify call in the run, so the reused packet numbers of case 6
  // meet the same windows.
  glw::ReplayWindows windows{};
  std::uint64_t packet = 0;
  std::array<std::uint8_t, glw::RECV_BUFFER_SIZE> buffer{};
  std::vector<std::uint8_t> frame_bytes;
  // Copies the inner bytes after the host seal header, seals them under packet number `number` and
  // classifies them as a received datagram. Returns true only when on_datagram yields a value,
  // which the loop takes as the session ending. Sizes outside 4..MAX_PLAIN_DATAGRAM are refused
  // before sealing, since sealing rejects them.
  auto feed_sealed = [&](std::span<const std::uint8_t> inner, std::uint64_t number) -> bool {
    if (inner.size() < 4 || inner.size() > glw::MAX_PLAIN_DATAGRAM) return false;
    std::copy(inner.begin(), inner.end(), buffer.begin() + glw::SEALED_HOST_HEADER);
    auto sealed = glw::seal_datagram(keys().host_key, glw::HostSeal{0, number}, inner.size(), buffer);
    check(sealed.has_value());
    auto got = glw::classify_datagram(std::span(buffer).first(*sealed), {}, keys().host_key, windows);
    // Anything classified as other than Sealed never reaches the core.
    if (got.kind != glw::RecvOutcome::Kind::Sealed) return false;
    return core.on_datagram(got, link.t).has_value();
  };

  while (in.remaining_bytes() > 0) {
    bool ended = false;
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
      case 0: {  // arbitrary inner bytes
        auto bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1300));
        // Overwritten with the same two bytes that the fallback in case 6 starts with, so
        // mutations land after them.
        if (bytes.size() >= 2) {
          bytes[0] = 'g';
          bytes[1] = 'l';
        }
        ended = feed_sealed(bytes, packet++);
        break;
      }
      case 1: {  // one shard of a well-formed frame
        glw::VideoHeader h;
        h.frame = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
        h.frame_length = in.ConsumeIntegralInRange<std::uint32_t>(1, 6 * 1176);
        h.generation = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        h.flags = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        h.reference = (h.flags & 1) ? 0 : in.ConsumeIntegralInRange<std::uint8_t>(1, 3);
        const std::uint32_t k = glw::data_shard_count(h.frame_length);
        h.shard_index = in.ConsumeIntegralInRange<std::uint16_t>(0, static_cast<std::uint16_t>(k - 1));
        // Every shard but the last carries a full SHARD_PAYLOAD. The last carries
        // last_shard_bytes, so the datagram length matches the header's frame_length.
        const std::size_t len = h.shard_index + 1 == k ? glw::last_shard_bytes(h.frame_length) : glw::SHARD_PAYLOAD;
        // The payload is filled with the frame number's low byte, and the header then overwrites
        // the start. The bytes stay in frame_bytes for replay in case 6.
        frame_bytes.assign(glw::VIDEO_HEADER_SIZE + len, static_cast<std::uint8_t>(h.frame));
        if (!glw::write_video_header(h, frame_bytes)) break;
        ended = feed_sealed(frame_bytes, packet++);
        break;
      }
      case 2: {  // a Config
        std::array<std::uint8_t, 1200> out{};
        auto n = glw::encode_message(glw::Message{fuzzed_config(in)}, out);
        if (n) ended = feed_sealed(std::span(out).first(*n), packet++);
        break;
      }
      case 3: {  // a Pong
        glw::Pong p;
        p.echoed_time = in.ConsumeIntegral<std::uint32_t>();
        p.hold_us = in.ConsumeIntegral<std::uint16_t>();
        p.flags = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        p.generation = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        p.last_frame = in.ConsumeIntegralInRange<std::uint32_t>(0, 60);
        p.datagrams_sent = in.ConsumeIntegral<std::uint32_t>();
        std::array<std::uint8_t, 64> out{};
        auto n = glw::encode_message(glw::Message{p}, out);
        if (n) ended = feed_sealed(std::span(out).first(*n), packet++);
        break;
      }
      case 4:  // the clock moves and the timer turns
        link.t += in.ConsumeIntegralInRange<std::uint64_t>(0, 300'000);
        ended = core.on_tick(link.t).has_value();
        break;
      case 5:  // the decoder takes what is queued and hands the buffers back
        // Drains every queued entry. Size markers carry no frame; every other entry must fit its
        // capacity. Only the entries the input picks are returned, so the receiver must also cope
        // with buffers that never come back.
        while (auto e = decode.second.pop()) {
          if (!e->is_size_marker()) check(e->length <= e->capacity);
          if (in.ConsumeBool()) (void)returns.first.push(std::move(*e));
        }
        break;
      case 6:  // a replay of an old packet number, or one far ahead
        // Resends the last built shard, or a fixed short datagram if none was built yet. It goes
        // under half the current packet number or one up to 5000 ahead, and packet itself does not
        // advance.
        ended = feed_sealed(frame_bytes.empty() ? std::vector<std::uint8_t>{'g', 'l', 2, 7, 1, 0, 0, 0} : frame_bytes,
                            in.ConsumeBool() ? packet / 2 : packet + in.ConsumeIntegralInRange<std::uint64_t>(0, 5000));
        break;
      case 7:
        // Adds 0 or 1 to the decode error counter in the stream state the core was started with.
        stream->decode_errors.fetch_add(in.ConsumeIntegralInRange<std::uint32_t>(0, 1));
        break;
    }
    // After every step, the core must ask to be woken within one TICK_US of now.
    check(core.next_deadline(link.t) <= link.t + glw::TICK_US);
    // Stops feeding once the core reports an end; finish then runs as it does for every other run.
    if (ended) break;
  }
  core.finish({});
  return 0;
}
