// The viewer receiver's cost per sealed full-size Video datagram (open, replay check, parse,
// reassembly, hand-off to the decode ring), with and without parity repair, beside the bare
// opening of the same datagrams; and the total for one 1 MB keyframe.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "proto/datagram.hpp"
#include "tests/viewer/frame_maker.hpp"
#include "viewer/link_codec.hpp"
#include "viewer/receiver_core.hpp"

namespace {

using glw::test::FrameShape;

// It reports a peer and a fixed clock, discards every send and never receives anything.
class NullLink : public glw::LinkPort {
 public:
  std::uint64_t now() override { return 1'000'000; }
  bool has_peer() const override { return true; }
  void send_control(const glw::Message&) override {}
  void send_control_to(const glw::Message&, const std::optional<glw::SocketAddr>&) override {}
  void send_unsealed_to(std::span<const std::uint8_t>, const glw::SocketAddr&) override {}
  glw::RecvOutcome recv(std::span<std::uint8_t>) override { return glw::RecvOutcome::nothing(); }
  glw::IoResult<void> connect(const glw::SocketAddr&) override { return {}; }
  void wait_until(std::uint64_t) override {}
};

// The keys are derived once and used both to seal the workload and to open it in the receiver.
const glw::RoomKeys& keys() {
  static const glw::RoomKeys k = [] {
    glw::ShareToken t{};
    t.bytes[0] = 42;
    return glw::derive_room_keys(t);
  }();
  return k;
}

// Frames 1..frames, sealed as the sender would; data shard 1 of each left out when `drop_one`.
struct Workload {
  std::vector<std::vector<std::uint8_t>> sealed;
  std::size_t frames = 0;
};

Workload make_workload(std::size_t frames, std::uint32_t length, unsigned parity, bool drop_one) {
  Workload w;
  w.frames = frames;
  // One sealer seals every datagram of every frame in turn.
  glw::HostSealer sealer(glw::HOST_SELECTOR_SENDER);
  std::vector<std::uint8_t> out(glw::MAX_SEALED_DATAGRAM);
  for (std::uint32_t f = 1; f <= frames; ++f) {
    FrameShape shape;
    shape.frame = f;
    shape.length = length;
    shape.parity = parity;
    shape.keyframe = true;
    const auto datagrams = glw::test::frame_datagrams(shape);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      if (drop_one && i == 1) continue;
      // The plain datagram is placed after the room for the sealed header, and seal works in place
      // in `out`. It returns the sealed length, and that many bytes are copied out.
      std::memcpy(out.data() + glw::SEALED_HOST_HEADER, datagrams[i].data(), datagrams[i].size());
      const auto n = sealer.seal(keys().host_key, datagrams[i].size(), out);
      w.sealed.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
  return w;
}

// Wires one ReceiverCore to the null link and three ring pairs. The benchmark acts as both sides:
// the core pushes onto decode and reads returns, and take_frames does the decoder's part.
struct Receiver {
  NullLink link;
  std::shared_ptr<glw::StreamShared> stream = glw::new_stream_shared(
      std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
  std::pair<glw::RingProducer<glw::FrameEntry>, glw::RingConsumer<glw::FrameEntry>> decode =
      glw::ring_pair<glw::FrameEntry>(glw::DECODE_RING_SIZE);
  std::pair<glw::RingProducer<glw::FrameEntry>, glw::RingConsumer<glw::FrameEntry>> returns =
      glw::ring_pair<glw::FrameEntry>(glw::RETURN_RING_SIZE);
  std::pair<glw::RingProducer<glw::AudioSlot>, glw::RingConsumer<glw::AudioSlot>> audio =
      glw::ring_pair<glw::AudioSlot>(glw::AUDIO_RING_SIZE);
  std::unique_ptr<glw::ReceiverCore> core;
  glw::ReplayWindows windows{};
  std::size_t delivered = 0;

  explicit Receiver(std::uint32_t max_frame_bytes) {
    glw::ReceiverPorts ports;
    ports.link = &link;
    ports.stream = stream;
    ports.decode = &decode.first;
    ports.returns = &returns.second;
    ports.audio = &audio.first;
    ports.log = [](glw::LogLevel, const std::string&) {};
    glw::ReceiverSettings settings;
    settings.config.generation = 1;
    settings.config.max_width = settings.config.width = 1920;
    settings.config.max_height = settings.config.height = 1080;
    settings.config.max_frame_bytes = max_frame_bytes;
    settings.caps.format_mask = 0x02;
    settings.caps.codecs[1] = {4096, 4096};
    core = std::move(*glw::ReceiverCore::start(std::move(ports), settings, 1'000'000));
    // Anything start put on the decode ring is drained, so `delivered` counts only workload
    // frames.
    while (decode.second.pop()) {
    }
  }

  // As the receiver thread would: one received datagram, then the decoder's side.
  void receive(const std::vector<std::uint8_t>& sealed, std::uint8_t* buffer) {
    // Copying into the receive buffer, as a recv would, leaves the workload's sealed bytes
    // unchanged for later iterations.
    std::memcpy(buffer, sealed.data(), sealed.size());
    // The replay windows belong to this Receiver. Because one is built per iteration, no single
    // window sees the same sealed datagrams twice.
    const auto got = glw::classify_datagram(std::span(buffer, sealed.size()), {}, keys().host_key, windows);
    (void)core->on_datagram(got, 1'000'000);
  }
  void take_frames() {
    // Each delivered frame goes back on the returns ring, which the core reads through
    // ports.returns.
    while (auto e = decode.second.pop()) {
      ++delivered;
      (void)returns.first.push(std::move(*e));
    }
  }
};

void run_receiver(benchmark::State& state, const Workload& w, std::uint32_t max_frame_bytes) {
  std::vector<std::uint8_t> buffer(glw::RECV_BUFFER_SIZE);
  std::size_t delivered = 0;
  for (auto _ : state) {
    // Building and tearing down the core are paused, so only datagram handling is timed.
    state.PauseTiming();
    Receiver r(max_frame_bytes);
    state.ResumeTiming();
    for (const auto& d : w.sealed) {
      r.receive(d, buffer.data());
      r.take_frames();
    }
    delivered += r.delivered;
    state.PauseTiming();
    r.core.reset();
    state.ResumeTiming();
  }
  // For example, 1000 frames over 5 iterations must total 5000 deliveries.
  if (delivered != w.frames * state.iterations()) state.SkipWithError("not every frame was delivered");
  state.SetItemsProcessed(static_cast<std::int64_t>(w.sealed.size() * state.iterations()));
  // Bytes are counted as a full plain datagram each, matching the full-size shards of these
  // workloads.
  state.SetBytesProcessed(static_cast<std::int64_t>(w.sealed.size() * state.iterations() * glw::MAX_PLAIN_DATAGRAM));
}

// 1000 frames of 10 full data shards (and 2 parity shards).
constexpr std::uint32_t SMALL = 10 * 1176;

void BM_BareOpen(benchmark::State& state) {
  // As a static, the workload is built once even if the benchmark function runs again. This
  // measures only the header read and the opening, which is the floor the receiver benchmarks are
  // compared against.
  static const auto w = make_workload(1000, SMALL, 0, false);
  std::vector<std::uint8_t> buffer(glw::RECV_BUFFER_SIZE);
  for (auto _ : state) {
    for (const auto& d : w.sealed) {
      std::memcpy(buffer.data(), d.data(), d.size());
      const auto header = glw::read_sealed_header(128, std::span(buffer.data(), d.size()));
      auto inner = glw::open_datagram(keys().host_key, *header, std::span(buffer.data(), d.size()));
      benchmark::DoNotOptimize(inner);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(w.sealed.size() * state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(w.sealed.size() * state.iterations() * glw::MAX_PLAIN_DATAGRAM));
}
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond);

void BM_ReceiverNoRepair(benchmark::State& state) {
  static const auto w = make_workload(1000, SMALL, 0, false);
  run_receiver(state, w, 65536);
}
BENCHMARK(BM_ReceiverNoRepair)->Unit(benchmark::kMillisecond);

void BM_ReceiverParityRepair(benchmark::State& state) {
  // 2 parity shards per frame, one data shard missing from every frame.
  static const auto w = make_workload(1000, SMALL, 2, true);
  run_receiver(state, w, 65536);
}
BENCHMARK(BM_ReceiverParityRepair)->Unit(benchmark::kMillisecond);

void BM_ReceiverKeyframe1MB(benchmark::State& state) {
  // max_frame_bytes of 2 MiB leaves room for the 1 MiB frame.
  static const auto w = make_workload(10, 1 << 20, 0, false);
  run_receiver(state, w, 1 << 21);
  // A rate of frames over time, inverted, gives seconds per frame.
  state.counters["s_per_frame"] = benchmark::Counter(static_cast<double>(w.frames * state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReceiverKeyframe1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
