// The reassembler fed arbitrary sequences of Video datagrams, clock steps, timer turns,
// announcements, generation changes and buffer returns. Frames carry content derived from their
// header, parity shards are real, and every completed frame must hold exactly its content;
// every buffer must come back to the pool in the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

std::uint8_t content(const glw::VideoHeader& h, std::size_t i) {
  return static_cast<std::uint8_t>(h.frame * 131 + h.capture_time * 7 + h.frame_length + i * 3 + i / 1176);
}

// Builds the whole datagram of one shard of the frame described by h (shard index included).
std::vector<std::uint8_t> build(const glw::VideoHeader& h) {
  const std::uint32_t k = glw::data_shard_count(h.frame_length);
  std::vector<std::uint8_t> frame(std::size_t{k} * 1176, 0);
  for (std::size_t i = 0; i < h.frame_length; ++i) frame[i] = content(h, i);
  std::vector<std::uint8_t> out(1200);
  if (!glw::write_video_header(h, out)) return {};
  if (h.shard_index < k) {
    const std::size_t len = h.shard_index + 1u == k ? glw::last_shard_bytes(h.frame_length) : 1176;
    std::copy_n(frame.begin() + std::size_t{h.shard_index} * 1176, len, out.begin() + 24);
    out.resize(24 + len);
  } else {
    const unsigned p = h.shard_index - k + 1;
    std::vector<std::uint8_t> parity(std::size_t{p} * 1176);
    check(glw::fec_encode_shards(frame, 1176, k, glw::last_shard_bytes(h.frame_length), parity, 1176, p).has_value());
    std::copy_n(parity.begin() + std::size_t{p - 1} * 1176, 1176, out.begin() + 24);
  }
  return out;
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
      for (std::size_t i = 0; i < e->header.frame_length; ++i) check(e->buffer.data()[i] == content(e->header, i));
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
