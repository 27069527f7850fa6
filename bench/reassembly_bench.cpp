// Receive-side cost per frame: parsing every Video datagram and reassembling the frame, with
// and without parity repair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "proto/datagram.hpp"
#include "proto/fec.hpp"
#include "proto/reassembly.hpp"

namespace {

// One frame as its datagrams, each in a 1200-byte slot: k data datagrams first, then `parity`
// parity datagrams. The last data datagram is shorter than its slot, and last_length holds its
// real length.
struct Prepared {
  std::vector<std::uint8_t> buffer;
  std::uint32_t k = 0;
  unsigned parity = 0;
  std::size_t last_length = 0;
};

Prepared prepare(std::uint32_t length, unsigned parity) {
  Prepared p;
  std::vector<std::uint8_t> frame(length);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  glw::VideoHeader h;
  h.flags = glw::VIDEO_FLAG_KEYFRAME;
  p.k = glw::data_shard_count(length);
  p.parity = parity;
  // With k = 64 and 13 parity shards the buffer is 77 * 1200 = 92,400 bytes.
  p.buffer.resize(std::size_t{p.k + parity} * 1200);
  const auto fragmented = glw::fragment_frame(h, frame, p.buffer);
  p.last_length = fragmented->last_datagram_length;
  if (parity != 0) {
    (void)glw::fec_encode_shards(std::span(p.buffer).subspan(24), 1200, p.k, glw::last_shard_bytes(length),
                                 std::span(p.buffer).subspan(std::size_t{p.k} * 1200 + 24), 1200, parity);
    // Each parity slot gets the frame's header with shard_index k + r, so parsing and reassembly
    // can place it.
    for (unsigned r = 0; r < parity; ++r) {
      glw::VideoHeader ph = fragmented->header;
      ph.shard_index = static_cast<std::uint16_t>(p.k + r);
      (void)glw::write_video_header(ph, std::span(p.buffer).subspan(std::size_t{p.k + r} * 1200));
    }
  }
  return p;
}

// Feeds one frame (number `frame`), skipping every data shard i with i % skip_every == 1.
void feed(glw::Reassembler& r, Prepared& p, std::uint32_t frame, std::uint32_t skip_every, std::uint64_t now) {
  for (std::uint32_t i = 0; i < p.k + p.parity; ++i) {
    // Only data shards are skipped. With skip_every 5 and 64 shards, shards 1, 6, ..., 61 are
    // dropped, which is 13 losses for 13 parity. With 127 and 254 shards, shards 1 and 128 are
    // dropped, which is 2 losses for 2 parity.
    if (skip_every != 0 && i < p.k && i % skip_every == 1) continue;
    std::uint8_t* d = p.buffer.data() + std::size_t{i} * 1200;
    // The frame number is rewritten little-endian in bytes 4 to 7, so the same prepared bytes
    // reach the reassembler as a new frame each iteration.
    d[4] = static_cast<std::uint8_t>(frame);
    d[5] = static_cast<std::uint8_t>(frame >> 8);
    d[6] = static_cast<std::uint8_t>(frame >> 16);
    d[7] = static_cast<std::uint8_t>(frame >> 24);
    // Only the last data shard is short; parity datagrams fill the whole slot.
    const std::size_t len = i + 1 == p.k ? p.last_length : 1200;
    const auto parsed = glw::parse_datagram(std::span<const std::uint8_t>(d, len));
    const auto& v = std::get<glw::VideoDatagram>(*parsed);
    (void)r.accept_video(v.header, v.payload, now);
  }
  while (auto e = r.take_event()) r.drop_event(std::move(*e));
}

void BM_Reassemble(benchmark::State& state) {
  const auto length = static_cast<std::uint32_t>(state.range(0));
  const auto parity = static_cast<unsigned>(state.range(1));
  const auto skip = static_cast<std::uint32_t>(state.range(2));
  Prepared p = prepare(length, parity);
  glw::Reassembler r(length, 12, 16666);
  std::uint32_t frame = 1;
  std::uint64_t now = 1;
  for (auto _ : state) {
    // Each frame arrives 1000 microseconds after the one before.
    feed(r, p, frame++, skip, now += 1000);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * length);
  // The count covers all iterations together, not one frame.
  state.counters["rebuilt"] = static_cast<double>(r.shards_rebuilt());
}

}  // namespace

// 100 KiB and 1 MiB frames complete; a 64-shard frame with 13 parity shards losing every
// fifth data shard; a 254-shard frame with 2 parity losing two.
BENCHMARK(BM_Reassemble)->Args({100 * 1024, 0, 0})->Args({1024 * 1024, 0, 0})->Args({64 * 1176, 13, 5})
    ->Args({254 * 1176, 2, 127});

BENCHMARK_MAIN();
