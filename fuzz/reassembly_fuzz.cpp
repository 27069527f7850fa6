// The reassembler fed arbitrary sequences of Video datagrams, clock steps, timer turns,
// announcements, generation changes and buffer returns. Frames carry content derived from their
// header, parity shards are real, and every completed frame must hold exactly its content;
// every buffer must come back to the pool in the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "proto/datagram.hpp"
#include "proto/fec.hpp"
#include "proto/reassembly.hpp"

namespace {

constexpr std::uint32_t MAX_FRAME = 12 * 1176 + 100;
constexpr std::size_t POOL = 6;

void check(bool condition) {
  if (!condition) std::abort();
}

// The byte loops below are the fuzzer's own bookkeeping: left out of coverage, they would
// dominate its time.
#define NO_COVERAGE __attribute__((no_sanitize("coverage"), noinline))

NO_COVERAGE std::uint8_t content(const glw::VideoHeader& h, std::size_t i) {
  return static_cast<std::uint8_t>(h.frame * 131 + h.capture_time * 7 + h.frame_length + i * 3 + i / 1176);
}

NO_COVERAGE void fill_content(const glw::VideoHeader& h, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = content(h, i);
}

NO_COVERAGE bool holds_content(const glw::VideoHeader& h, const std::uint8_t* bytes) {
  for (std::size_t i = 0; i < h.frame_length; ++i) {
    if (bytes[i] != content(h, i)) return false;
  }
  return true;
}

// The datagrams of one frame (data shards, then up to four parity shards), built once per
// header and kept in a small cache: the same frames come back many times in one run.
struct FrameDatagrams {
  glw::VideoHeader header;  // shard index 0
  std::uint32_t k = 0;
  unsigned parity = 0;
  std::vector<std::uint8_t> buffer;  // (k + parity) datagrams at a 1200-byte stride
  std::size_t last_length = 0;
};

const FrameDatagrams& frame_datagrams(const glw::VideoHeader& h) {
  static FrameDatagrams cache[8];
  static std::size_t next = 0;
  glw::VideoHeader key = h;
  key.shard_index = 0;
  for (const auto& entry : cache) {
    if (!entry.buffer.empty() && entry.header == key) return entry;
  }
  FrameDatagrams& entry = cache[next++ % 8];
  entry.header = key;
  entry.k = glw::data_shard_count(h.frame_length);
  entry.parity = entry.k <= 254 ? std::min(4u, 256 - entry.k) : 0;
  std::vector<std::uint8_t> frame(h.frame_length);
  fill_content(h, frame);
  entry.buffer.assign(std::size_t{entry.k + entry.parity} * 1200, 0);
  const auto fragmented = glw::fragment_frame(key, frame, entry.buffer);
  check(fragmented.has_value());
  entry.last_length = fragmented->last_datagram_length;
  if (entry.parity != 0) {
    check(glw::fec_encode_shards(std::span(entry.buffer).subspan(24), 1200, entry.k,
                                 glw::last_shard_bytes(h.frame_length),
                                 std::span(entry.buffer).subspan(std::size_t{entry.k} * 1200 + 24), 1200, entry.parity)
              .has_value());
    for (unsigned r = 0; r < entry.parity; ++r) {
      glw::VideoHeader ph = key;
      ph.shard_index = static_cast<std::uint16_t>(entry.k + r);
      check(glw::write_video_header(ph, std::span(entry.buffer).subspan(std::size_t{entry.k + r} * 1200)).has_value());
    }
  }
  return entry;
}

// The whole datagram of one shard of the frame described by h; empty for an index not sent.
std::span<const std::uint8_t> build(const glw::VideoHeader& h) {
  if (!glw::shard_index_valid(h.frame_length, h.shard_index)) return {};
  const FrameDatagrams& f = frame_datagrams(h);
  if (h.shard_index >= f.k + f.parity) return {};
  const std::size_t length = h.shard_index + 1u == f.k ? f.last_length : 1200;
  return std::span(f.buffer).subspan(std::size_t{h.shard_index} * 1200, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Built once (construction is costly); every run starts from reset(), which must restore them.
  static glw::Reassembler reassemblers[] = {{MAX_FRAME, POOL, 4000}, {MAX_FRAME, POOL, 16666}, {MAX_FRAME, POOL, 100000}};
  glw::Reassembler& r = reassemblers[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
  r.reset();
  check(r.free_buffers() == POOL && r.queued_events() == 0 && !r.window_active());
  std::uint64_t now = in.ConsumeIntegral<std::uint32_t>();
  std::uint32_t frame = in.ConsumeIntegral<std::uint32_t>();
  std::vector<glw::FrameBuffer> held;

  auto drain = [&](bool keep) {
    while (auto e = r.take_event()) {
      if (e->kind != glw::ReassemblyEvent::Kind::Completed) {
        check(e->kind != glw::ReassemblyEvent::Kind::Lost || e->count >= 1);
        continue;
      }
      check(e->buffer && e->header.frame_length <= r.buffer_size());
      check(holds_content(e->header, e->buffer.data()));
      check(e->first_arrival <= e->last_arrival);
      if (keep && held.size() < POOL) {
        held.push_back(std::move(e->buffer));
      } else {
        r.drop_event(std::move(*e));
      }
    }
  };

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
      case 1:
      case 2: {
        glw::VideoHeader h;
        const int jump = in.ConsumeIntegralInRange<int>(0, 15);
        if (jump == 0) {
          frame = in.ConsumeIntegral<std::uint32_t>();
        } else {
          frame += static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(-3, 4));
        }
        h.frame = frame;
        static constexpr std::uint32_t LENGTHS[] = {1, 1175, 1176, 1177, 3000, 5 * 1176, 12 * 1176 + 100, 12 * 1176 + 101};
        h.frame_length = in.ConsumeBool() ? LENGTHS[in.ConsumeIntegralInRange<std::size_t>(0, 7)]
                                          : in.ConsumeIntegralInRange<std::uint32_t>(1, MAX_FRAME + 2000);
        const std::uint32_t k = glw::data_shard_count(h.frame_length);
        h.shard_index = static_cast<std::uint16_t>(in.ConsumeIntegralInRange<std::uint32_t>(0, k + 3));
        h.flags = in.ConsumeIntegral<std::uint8_t>() & 3;
        h.reference = h.flags & 1 ? 0 : 1;
        h.generation = in.ConsumeIntegralInRange<std::uint8_t>(0, 2);
        h.capture_time = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        const auto bytes = build(h);
        if (bytes.empty()) break;
        const auto parsed = glw::parse_datagram(bytes);
        check(parsed.has_value());
        const auto& v = std::get<glw::VideoDatagram>(*parsed);
        (void)r.accept_video(v.header, v.payload, now);
        break;
      }
      case 3: now += in.ConsumeIntegralInRange<std::uint32_t>(0, 30000); break;
      case 4: r.pop_frames(now); break;
      case 5: r.expire_slots(now, in.ConsumeIntegralInRange<std::uint32_t>(0, 30000)); break;
      case 6: r.announce_sent(frame + static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(-10, 10))); break;
      case 7: r.drop_other_generation(in.ConsumeIntegralInRange<std::uint8_t>(0, 2)); break;
      case 8: drain(in.ConsumeBool()); break;
      case 9:
        if (!held.empty()) {
          check(r.return_buffer(std::move(held.back())));
          held.pop_back();
        } else if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
          r.reset();
        }
        break;
    }
    check(r.queued_events() <= glw::Reassembler::MAX_EVENTS);
  }
  drain(false);
  for (auto& b : held) check(r.return_buffer(std::move(b)));
  r.reset();
  check(r.free_buffers() == POOL);
  return 0;
}
