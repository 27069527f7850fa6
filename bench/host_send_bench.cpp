// The host's send path. (a) One frame's protocol cost - fragmenting, parity at 20 %, sealing and
// sending to 1 or 8 loopback viewers - through the sender itself, as a share of a 60 fps frame
// interval (16.7 ms). (b) Datagrams per second on one core: one sendto per datagram beside the
// batched path (sendmmsg with segmentation offload on Linux). Times and rates are the sending
// thread's CPU time (the viewers' drain thread is not counted), so a busy machine shifts them
// less than wall time; on loopback the kernel delivers to the viewers' sockets on the sending
// core, which counts.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/keys.hpp"
#include "host/host_io.hpp"
#include "host/sender.hpp"
#include "platform/udp.hpp"
#include "platform/udp_batch.hpp"

namespace {

using namespace glw;

constexpr double FRAME_INTERVAL_S = 1.0 / 60.0;
constexpr std::size_t SOCKET_BUFFER = 4 << 20;
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "host_send_bench: %s\n", what);
  std::exit(1);
}

// Loopback viewers whose sockets a background thread keeps empty, so the kernel delivers
// every datagram instead of dropping into a full queue.
class Viewers {
 public:
  // With `gro` the kernel hands each segmented send over whole instead of cutting it up again
  // on the receiving side, which on loopback runs on the sender's core.
  explicit Viewers(std::size_t n, bool gro = false) {
    for (std::size_t i = 0; i < n; ++i) {
      auto s = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, SOCKET_BUFFER, SOCKET_BUFFER);
      if (!s) fail("binding a viewer socket");
      const int on = 1;
      if (gro && setsockopt(static_cast<int>(s->handle()), IPPROTO_UDP, UDP_GRO, &on, sizeof on) != 0) fail("UDP_GRO");
      addresses_.push_back(s->local_addr().value());
      sockets_.push_back(std::move(*s));
    }
    drain_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(70'000);
      while (!stop_) {
        bool any = false;
        for (auto& s : sockets_)
          while (s.recv_from(buffer, std::chrono::milliseconds(0))) any = true;
        if (!any) std::this_thread::yield();
      }
    });
  }
  ~Viewers() {
    stop_ = true;
    drain_.join();
  }
  const std::vector<SocketAddr>& addresses() const { return addresses_; }

 private:
  std::vector<UdpSocket> sockets_;
  std::vector<SocketAddr> addresses_;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

// Takes every datagram and sends nothing: what is left is fragmenting, parity and sealing.
class NullPort final : public HostPort {
 public:
  IoResult<std::size_t> send_to(DatagramView d, const SocketAddr&) override { return d.size(); }
  bool batches() const override { return true; }
  IoResult<void> send_batch(std::span<const DatagramView> d, const SocketAddr&) override {
    benchmark::DoNotOptimize(d.data());
    return {};
  }
  IoResult<bool> wait_readable(std::chrono::milliseconds) override { return false; }
  IoResult<Received> recv_from(std::span<std::uint8_t>) override { return std::unexpected(IoError::other("none")); }
};

class BenchClock final : public Clock {
 public:
  std::uint64_t now_us() override { return glw::now_us(); }
  void sleep_until_us(std::uint64_t) override {}
};

std::shared_ptr<UdpSocket> host_socket() {
  // Bound into the shared object's place: GCC 12 at -O3 warns falsely about freeing the error
  // text of a bound result that is moved out of.
  std::shared_ptr<UdpSocket> socket;
  if (auto s = bind_udp(SocketAddr{IpAddr::v4_loopback(), 0, 0}, SOCKET_BUFFER, SOCKET_BUFFER))
    socket = std::make_shared<UdpSocket>(std::move(*s));
  if (!socket) fail("binding the host socket");
  return socket;
}

enum Mode : std::int64_t { NO_SEND = 0, LOOPBACK = 1, LOOPBACK_GRO = 2 };

void frame_cost(benchmark::State& state) {
  const auto frame_bytes = static_cast<std::size_t>(state.range(0));
  const auto viewer_count = static_cast<std::size_t>(state.range(1));
  const auto mode = static_cast<Mode>(state.range(2));
  Viewers viewers(viewer_count, mode == LOOPBACK_GRO);
  std::unique_ptr<HostPort> port = mode == NO_SEND ? std::make_unique<NullPort>() : socket_port(host_socket());
  std::atomic<std::uint8_t> stop{0};
  auto shared = std::make_shared<HostShared>(stop, std::make_shared<HostState>(), 20);
  BenchClock clock;
  ShareToken token;
  token.bytes.fill(0x5A);
  auto made = Sender::create(*port, derive_room_keys(token), shared, clock);
  Sender& sender = *made;
  for (std::size_t i = 0; i < viewer_count; ++i) {
    sender.apply({SenderCommand::AddViewer{1, true, true, false, i, viewers.addresses()[i]}});
    sender.apply({SenderCommand::Activate{viewers.addresses()[i]}});
  }
  std::vector<std::uint8_t> encoded(frame_bytes);
  for (std::size_t i = 0; i < encoded.size(); ++i) encoded[i] = static_cast<std::uint8_t>(i * 131 + 7);
  PacketizedFrame frame;
  frame.buffer = *SendBuffer::make();
  std::uint32_t number = 0;
  std::size_t datagrams = 0;
  for (auto _ : state) {
    VideoHeader header;
    header.frame = ++number;
    header.reference = 1;
    auto fragments = fragment_frame(header, encoded, frame.buffer.span());
    if (!fragments) fail("fragmenting");
    frame.fragments = *fragments;
    frame.frame = number;
    sender.send_frame(frame);
    datagrams = fragments->data_shards + parity_count(fragments->data_shards, 20);
  }
  state.counters["datagrams"] = static_cast<double>(datagrams);
  // Seconds per frame over the 16.7 ms interval, in per cent.
  state.counters["interval_pct"] = benchmark::Counter(FRAME_INTERVAL_S / 100.0,
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(mode == NO_SEND ? "no send" : mode == LOOPBACK ? "loopback" : "loopback, viewers with GRO");
}

std::vector<std::vector<std::uint8_t>> sealed_sized(std::size_t n) {
  return std::vector<std::vector<std::uint8_t>>(n, std::vector<std::uint8_t>(MAX_PLAIN_DATAGRAM + 28, 0xA5));
}

constexpr std::size_t BURST = 256;

void datagrams_sendto(benchmark::State& state) {
  Viewers viewers(1);
  auto socket = host_socket();
  const auto datagrams = sealed_sized(BURST);
  for (auto _ : state)
    for (const auto& d : datagrams)
      if (auto sent = socket->send_to(d, viewers.addresses()[0]); !sent && !is_timeout(sent.error())) fail("sendto");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BURST));
}

void datagrams_batched(benchmark::State& state) {
  Viewers viewers(1);
  auto socket = host_socket();
  const auto datagrams = sealed_sized(BURST);
  std::vector<std::span<const std::uint8_t>> views(datagrams.begin(), datagrams.end());
  for (auto _ : state)
    if (!send_batch_to(*socket, views, viewers.addresses()[0])) fail("batch");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * BURST));
  state.SetLabel(udp_batch_saves_calls() ? "sendmmsg" : "loop of send_to");
}

BENCHMARK(frame_cost)
    ->ArgNames({"bytes", "viewers", "mode"})
    ->ArgsProduct({{100'000, 1'000'000}, {1, 8}, {NO_SEND, LOOPBACK, LOOPBACK_GRO}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(datagrams_sendto)->Unit(benchmark::kMicrosecond);
BENCHMARK(datagrams_batched)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
