// The receive loops against a peer on loopback that floods the viewer's socket, from the host's
// own address, faster than a busy viewer can read it: the socket never runs dry, yet a stop or
// a cancel is still seen. The flood stops by itself after a fixed number of datagrams, so a loop
// that only looks once the socket is empty ends too, and is caught by the flood having run out
// first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/udp_batch.hpp"
#include "proto/datagram.hpp"
#include "viewer/find_host.hpp"
#include "viewer/receiver_thread.hpp"
#include "viewer/viewer_link.hpp"

#include "receiver_harness.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

ShareToken flood_token() {
  ShareToken t{};
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(0x40 + i);
  return t;
}

// The host's socket, flooding the viewer with datagrams that open with no key, in batches.
class LoopbackFlood {
 public:
  // Far more than a busy viewer reads before the test's stop reaches it, and few enough that
  // the flood soon ends even when the viewer never looks up.
  static constexpr std::uint64_t LIMIT = 400'000;

  LoopbackFlood() : socket_(bind_udp(*parse_socket_addr("127.0.0.1:0"), 1 << 20, 1 << 20).value()) {}
  ~LoopbackFlood() { stop(); }

  SocketAddr address() const { return *socket_.local_addr(); }
  const UdpSocket& socket() const { return socket_; }

  void start(const SocketAddr& viewer) {
    thread_ = std::thread([this, viewer] { run(viewer); });
  }
  // Until this many datagrams went out (or the flood ended).
  void wait_sent(std::uint64_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sent_ >= n || ended_; });
  }
  // The viewer's loop has returned: the flood may end.
  void viewer_done() { viewer_done_.store(true); }
  void stop() {
    viewer_done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The flood ran its course before the viewer's loop returned.
  bool outlasted_viewer() const { return outlasted_.load(); }

 private:
  void run(const SocketAddr& viewer) {
    std::array<std::uint8_t, 1200> junk{};
    junk.fill(0xEE);
    std::array<std::span<const std::uint8_t>, 32> batch;
    batch.fill(std::span<const std::uint8_t>(junk));
    std::uint64_t sent = 0;
    while (!viewer_done_.load()) {
      if (sent >= LIMIT) {
        outlasted_.store(true);
        break;
      }
      (void)send_batch_to(socket_, batch, viewer);  // a full socket loses some: no matter
      sent += batch.size();
      if (sent % 1024 == 0) {
        std::lock_guard lock(mutex_);
        sent_ = sent;
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    sent_ = sent;
    ended_ = true;
    changed_.notify_all();
  }

  UdpSocket socket_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t sent_ = 0;
  bool ended_ = false;
  std::atomic<bool> viewer_done_{false};
  std::atomic<bool> outlasted_{false};
};

// A viewer starved of CPU: every datagram it takes costs it 20 µs more, so the flood is
// always ahead of it.
class StarvedLink final : public LinkPort {
 public:
  explicit StarvedLink(ViewerLink& link) : link_(link) {}
  std::uint64_t now() override { return link_.now(); }
  bool has_peer() const override { return link_.has_peer(); }
  void send_control(const Message& m) override { link_.send_control(m); }
  void send_control_to(const Message& m, const std::optional<SocketAddr>& to) override { link_.send_control_to(m, to); }
  void send_unsealed_to(std::span<const std::uint8_t> b, const SocketAddr& to) override {
    link_.send_unsealed_to(b, to);
  }
  RecvOutcome recv(std::span<std::uint8_t> buffer) override {
    RecvOutcome got = link_.recv(buffer);
    if (got.kind != RecvOutcome::Kind::Nothing) {
      const auto until = std::chrono::steady_clock::now() + 20us;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    return got;
  }
  IoResult<void> connect(const SocketAddr& peer) override { return link_.connect(peer); }
  void wait_until(std::uint64_t deadline) override { link_.wait_until(deadline); }

 private:
  ViewerLink& link_;
};

// The viewer's socket, connected to the flooding host as a direct link's is.
ViewerLink viewer_link_to(const LoopbackFlood& host) {
  auto socket = bind_udp(*parse_socket_addr("127.0.0.1:0"), 1 << 16, 4 << 20);
  EXPECT_TRUE(socket.has_value());
  EXPECT_TRUE(socket->connect(host.address()).has_value());
  auto link = open_link(std::move(*socket), derive_room_keys(flood_token()), host.address(), system_clock(),
                        [](LogLevel, const std::string&) {});
  EXPECT_TRUE(link.has_value());
  return std::move(*link);
}


// The watch is stopped (Leave) while the flood runs: the receiver still says Bye twice and
// returns, long before the flood has run its course.
TEST(ReceiverFlood, AStopIsSeenWhileTheHostsAddressFloodsTheSocket) {
  LoopbackFlood host;
  ViewerLink link = viewer_link_to(host);
  StarvedLink starved(link);
  test::ReceiverRings rings;
  const auto& stream = rings.stream;
  ReceiverPorts ports = rings.ports(starved);
  ports.log = [](LogLevel, const std::string&) {};
  ReceiverSettings settings;
  settings.config = test::stream_config();
  settings.caps = test::hevc_caps();

  host.start(*link.socket().local_addr());
  ViewerResult result;
  std::thread receiver([&] {
    result = run_receiver(starved, std::move(ports), settings);
    host.viewer_done();
  });
  host.wait_sent(4096);  // more than the socket holds: it is full by now
  stream->raise_stop();
  receiver.join();
  host.stop();

  EXPECT_TRUE(result.has_value());
  EXPECT_FALSE(host.outlasted_viewer()) << "the receiver saw the stop only once the flood had ended";
  // Its Byes are waiting at the host: the Ping of the start, then the two Byes.
  std::array<std::uint8_t, 2048> buffer{};
  int byes = 0;
  for (;;) {
    auto got = host.socket().recv_from(buffer, 0ms);
    if (!got) break;
    if (got->size == 40) ++byes;  // a sealed Bye: 8 bytes inside, 32 around them
  }
  EXPECT_EQ(byes, 2);
}

// The search is cancelled while the host's address floods the socket with datagrams that do
// not open: the cancel is still seen.
TEST(FindHostFlood, ACancelIsSeenWhileTheHostsAddressFloodsTheSocket) {
  LoopbackFlood host;
  ViewerLink link = viewer_link_to(host);
  StarvedLink starved(link);
  const Hello join = make_join_record(flood_token(), {4096, 4096}, 1920, 1080, 0, 5, "flood");
  std::atomic<std::uint8_t> cancel{0};

  host.start(*link.socket().local_addr());
  FindResult result = FindCancelled{};
  std::thread search([&] {
    result = find_host(starved, join, direct_join_candidates(host.address()), cancel);
    host.viewer_done();
  });
  host.wait_sent(4096);
  cancel.store(1, std::memory_order_release);
  search.join();
  host.stop();

  EXPECT_TRUE(std::holds_alternative<FindCancelled>(result));
  EXPECT_FALSE(host.outlasted_viewer()) << "the search saw the cancel only once the flood had ended";
}

}  // namespace
}  // namespace glw
