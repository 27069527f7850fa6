// The control thread's path for one received datagram, through Control itself: opening it,
// the replay window, the viewer table and the sender command it turns into. (a) Pings of eight
// active viewers with the sender keeping up. (b) The same with the sender's command ring full,
// so every Pong waits in control's list. (c) A token holder joining (Hello, Ping) and leaving
// (Bye) from a fresh port each time, with the ring full. Each iteration is a fresh share fed a
// batch of 4096 datagrams sealed beforehand; the time is the batch's, items are datagrams.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "host/control.hpp"
#include "proto/datagram.hpp"

namespace {

using namespace glw;

constexpr std::size_t BATCH = 4096;
constexpr std::size_t VIEWERS = MAX_VIEWERS;
constexpr std::uint64_t START_US = 1'000'000'000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "control_bench: %s\n", what);
  std::exit(1);
}

class NullPort final : public HostPort {
 public:
  IoResult<std::size_t> send_to(DatagramView d, const SocketAddr&) override { return d.size(); }
  bool batches() const override { return false; }
  IoResult<void> send_batch(std::span<const DatagramView>, const SocketAddr&) override { return {}; }
  IoResult<bool> wait_readable(std::chrono::milliseconds) override { return false; }
  IoResult<Received> recv_from(std::span<std::uint8_t>) override { return std::unexpected(IoError::other("none")); }
};

struct Datagram {
  std::vector<std::uint8_t> bytes;
  SocketAddr from;
};

ShareToken bench_token() {
  ShareToken token;
  token.bytes.fill(0x5A);
  return token;
}

// One viewer instance as the wire sees it: its own key and packet counter.
class Peer {
 public:
  explicit Peer(std::uint64_t instance) : key_(derive_viewer_key_for(bench_token(), instance)) {}
  Datagram sealed(const Message& message, const SocketAddr& from) {
    std::vector<std::uint8_t> plain(MAX_PLAIN_DATAGRAM);
    auto n = encode_message(message, plain);
    if (!n) fail("encoding");
    std::vector<std::uint8_t> out(MAX_SEALED_DATAGRAM);
    std::copy(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(*n), out.begin() + SEALED_VIEWER_HEADER);
    auto sealed = seal_viewer_datagram(key_, *n, out);
    if (!sealed) fail("sealing");
    out.resize(*sealed);
    return {std::move(out), from};
  }

 private:
  ViewerKey key_;
};

SocketAddr address(std::uint8_t host, std::uint16_t port) { return SocketAddr{IpAddr::v4(127, 0, 0, host), port, 0}; }

Hello hello(std::uint32_t join_id) {
  Hello h;
  h.token = bench_token();
  h.app = AppVersion{0, 1, 0};
  h.wants = HELLO_WANTS_PARITY;
  h.codec_mask = CODEC_MASK_HEVC;
  h.max_width = 4096;
  h.max_height = 2160;
  h.monitor_width = 1920;
  h.monitor_height = 1080;
  h.refresh_centihertz = 6000;
  h.join_id = join_id;
  h.name = fill_name_field("bench");
  return h;
}

Ping ping(std::uint32_t echo) {
  Ping p;
  p.epoch = 1;
  p.pong_datagrams_echo = echo;
  return p;
}

// Eight viewers join and ping, then ping in turn until the batch is full.
std::vector<Datagram> pings_of_eight() {
  std::vector<Peer> peers;
  std::vector<Datagram> batch;
  for (std::size_t v = 0; v < VIEWERS; ++v) {
    peers.emplace_back(100 + v);
    batch.push_back(peers[v].sealed(hello(static_cast<std::uint32_t>(v + 1)), address(1, static_cast<std::uint16_t>(40000 + v))));
  }
  for (std::uint32_t i = 0; batch.size() < BATCH; ++i) {
    const std::size_t v = i % VIEWERS;
    batch.push_back(peers[v].sealed(ping(i), address(1, static_cast<std::uint16_t>(40000 + v))));
  }
  return batch;
}

// One token holder: Hello, Ping and Bye from a new port each time.
std::vector<Datagram> joins_and_leaves() {
  Peer holder(7);
  std::vector<Datagram> batch;
  for (std::uint16_t i = 0; batch.size() + 3 <= BATCH; ++i) {
    const SocketAddr from = address(2, static_cast<std::uint16_t>(20000 + i));
    batch.push_back(holder.sealed(hello(1000u + i), from));
    batch.push_back(holder.sealed(ping(0), from));
    batch.push_back(holder.sealed(Bye{}, from));
  }
  return batch;
}

enum Sender : std::int64_t { KEEPS_UP = 0, RING_FULL = 1 };

void run_batch(benchmark::State& state, const std::vector<Datagram>& batch, Sender sender) {
  NullPort port;
  const RoomKeys keys = derive_room_keys(bench_token());
  std::atomic<std::uint8_t> stop{0};
  std::vector<std::uint8_t> scratch(2048);
  std::size_t most_waiting = 0;
  for (auto _ : state) {
    auto shared = std::make_shared<HostShared>(stop, std::make_shared<HostState>(), 20);
    auto [producer, consumer] = ring_pair<SenderCommand>(64);
    Control control(port, keys, shared, ControlLinks{std::move(producer), nullptr, std::nullopt, std::nullopt, nullptr});
    std::uint64_t now = START_US;
    for (const auto& d : batch) {
      std::copy(d.bytes.begin(), d.bytes.end(), scratch.begin());
      control.on_datagram(std::span(scratch).first(d.bytes.size()), d.from, ++now);
      if (sender == KEEPS_UP) {
        while (consumer.pop()) {
        }
      }
    }
    most_waiting = std::max(most_waiting, control.pending_commands());
    benchmark::DoNotOptimize(control.slots());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
  state.counters["waiting"] = static_cast<double>(most_waiting);  // the most commands left waiting
}

void control_pings(benchmark::State& state) {
  static const auto batch = pings_of_eight();
  run_batch(state, batch, static_cast<Sender>(state.range(0)));
  state.SetLabel(state.range(0) == KEEPS_UP ? "sender keeps up" : "ring full");
}

void control_joins_and_leaves(benchmark::State& state) {
  static const auto batch = joins_and_leaves();
  run_batch(state, batch, RING_FULL);
  state.SetLabel("ring full, a new port each time");
}

BENCHMARK(control_pings)->ArgName("ring_full")->Arg(KEEPS_UP)->Arg(RING_FULL)->Unit(benchmark::kMicrosecond);
BENCHMARK(control_joins_and_leaves)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
