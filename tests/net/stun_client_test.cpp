#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "net/http_url.hpp"
#include "net/stun_client.hpp"
#include "net_servers.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

SocketAddr addr(std::string_view text) { return *parse_socket_addr(text); }

TEST(StunClient, MatchesOnlyPendingTransactions) {
  StunProbe probe;
  const StunTransactionId a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const StunTransactionId b = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  probe.pending = {a, b};

  EXPECT_FALSE(match_stun_answer(probe, {addr("203.0.113.9:4000"), StunTransactionId{}}));
  EXPECT_TRUE(probe.answers.empty());
  EXPECT_EQ(probe.pending.size(), 2u);

  EXPECT_TRUE(match_stun_answer(probe, {addr("[::ffff:203.0.113.9]:4000"), b}));
  EXPECT_EQ(probe.pending, std::vector<StunTransactionId>{a});
  EXPECT_EQ(probe.answers, std::vector<SocketAddr>{addr("203.0.113.9:4000")});

  EXPECT_FALSE(match_stun_answer(probe, {addr("203.0.113.9:5000"), b}));  // the same answer again
  EXPECT_TRUE(match_stun_answer(probe, {addr("[2001:db8::1]:4001"), a}));
  EXPECT_TRUE(probe.pending.empty());
  EXPECT_EQ(probe.answers, (std::vector<SocketAddr>{addr("203.0.113.9:4000"), addr("[2001:db8::1]:4001")}));
}

TEST(StunClient, WarnsWhenServersSawDifferentPorts) {
  EXPECT_FALSE(symmetric_nat_warning({}));
  const std::vector<SocketAddr> same = {addr("203.0.113.9:4000"), addr("203.0.113.9:4000")};
  EXPECT_FALSE(symmetric_nat_warning(same));
  const std::vector<SocketAddr> differ = {addr("203.0.113.9:4000"), addr("203.0.113.9:4001"),
                                          addr("203.0.113.9:4000"), addr("203.0.113.9:4002")};
  EXPECT_EQ(symmetric_nat_warning(differ),
            "STUN servers saw different ports (4000, 4001, 4002): this network maps each destination to its own port "
            "(symmetric NAT); punching may fail");
}

// Each name resolves on a helper thread that the list waits for at most a limit, 3 s in the
// program. Under Wine on a busy machine a helper once took longer than that just to start: the
// list came out one short, and the late helper then ran the test's resolver after the test had
// ended. Here the limit is a minute, and what the resolvers touch lives as long as they do.
constexpr auto PATIENT = std::chrono::milliseconds(60'000);

// Through a resolver that knows "localhost" and reads literals; the machine's own resolver is
// Udp.ResolvesLocalNamesToIpv4's.
TEST(StunClient, ResolvesWithoutDuplicates) {
  const auto calls = std::make_shared<std::atomic<int>>(0);
  const Ipv4Resolver local = [calls](std::string_view host, std::uint16_t port) -> IoResult<std::vector<SocketAddr>> {
    ++*calls;
    auto a = parse_socket_addr((host == "localhost" ? std::string("127.0.0.1") : std::string(host)) + ":" +
                               std::to_string(port));
    if (!a) return std::unexpected(IoError::other("unknown name"));
    return std::vector<SocketAddr>{*a};
  };
  const std::vector<std::string> lines = {"localhost:3478", "127.0.0.1:3478", "127.0.0.1:3479"};
  EXPECT_EQ(resolve_stun_servers(lines, new_cancel_handle(), local, PATIENT),
            (std::vector<SocketAddr>{addr("127.0.0.1:3478"), addr("127.0.0.1:3479")}));
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("127.0.0.1:" + std::to_string(4000 + i));
  calls->store(0);
  EXPECT_EQ(resolve_stun_servers(many, new_cancel_handle(), local, PATIENT).size(), 16u);
  EXPECT_EQ(calls->load(), 16) << "names past the sixteenth are not resolved";
}

// A resolver that never answers (until the test lets it go) does not hold a stop: the cancel
// ends the wait at once and no further name is tried. The limit is a day, so nothing but the
// cancel can end the wait; the test lets the resolver go only after the list came back, or
// after the hang guard, which it reports.
TEST(StunClient, ACancelEndsAResolutionThatHangs) {
  constexpr auto NEVER = std::chrono::milliseconds(std::chrono::hours(24));
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool release = false;
    int finished = 0;
    bool listed = false;
  };
  const auto gate = std::make_shared<Gate>();
  const Ipv4Resolver hanging = [gate](std::string_view, std::uint16_t) -> IoResult<std::vector<SocketAddr>> {
    std::unique_lock lock(gate->mutex);
    ++gate->calls;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->release; });
    ++gate->finished;
    gate->changed.notify_all();
    return std::vector<SocketAddr>{};
  };
  const CancelHandle cancel = new_cancel_handle();
  std::thread stopper([&] {
    std::unique_lock lock(gate->mutex);
    if (gate->changed.wait_for(lock, test::HANG_GUARD, [&] { return gate->calls > 0 || gate->listed; })) cancel.cancel();
  });
  const std::vector<std::string> lines = {"stun.invalid:3478", "stun2.invalid:3478"};
  std::vector<SocketAddr> servers = {addr("192.0.2.1:1")};
  std::thread listing([&] {
    auto listed = resolve_stun_servers(lines, cancel, hanging, NEVER);
    std::lock_guard lock(gate->mutex);
    servers = std::move(listed);
    gate->listed = true;
    gate->changed.notify_all();
  });
  {
    std::unique_lock lock(gate->mutex);
    EXPECT_TRUE(gate->changed.wait_for(lock, test::HANG_GUARD, [&] { return gate->listed; }))
        << "the list did not come back while the resolver hung: the cancel did not end the wait";
    gate->release = true;
    gate->changed.notify_all();
  }
  listing.join();
  stopper.join();
  EXPECT_TRUE(servers.empty());
  std::unique_lock lock(gate->mutex);
  EXPECT_EQ(gate->calls, 1) << "a name was tried after the cancel";
  gate->changed.wait(lock, [&] { return gate->finished == gate->calls; });
}

// Sends the probe's requests and waits (bounded) for every answer on the socket.
void collect(const UdpSocket& socket, StunProbe& probe) {
  std::vector<std::uint8_t> buffer(1500);
  for (int turn = 0; turn < 50 && !probe.pending.empty(); ++turn) {
    auto r = socket.recv_from(buffer, 100ms);
    if (!r) {
      ASSERT_TRUE(is_timeout(r.error())) << r.error().text;
      continue;
    }
    const std::span<const std::uint8_t> packet(buffer.data(), r->size);
    ASSERT_TRUE(is_stun_packet(packet));
    auto response = parse_stun_response(packet);
    ASSERT_TRUE(response);
    EXPECT_TRUE(match_stun_answer(probe, *response));
  }
}

class CoturnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GLW_REQUIRE_SERVER("rendezvous_port");
    GLW_REQUIRE_SERVER("stun_port");
  }
};

TEST_F(CoturnTest, DualStackSocketLearnsItsAddress) {
  auto connection = connect_http(test::NetServers::get().rendezvous_url());
  ASSERT_TRUE(connection);
  // The fake lists coturn twice (by name and by address): one server remains.
  const auto servers = fetch_stun_servers(*connection, new_cancel_handle());
  ASSERT_EQ(servers, std::vector<SocketAddr>{addr("127.0.0.1:" + std::to_string(*test::NetServers::get().port("stun_port")))});

  auto socket = bind_dual_stack_udp(0, 64 * 1024, 256 * 1024);
  ASSERT_TRUE(socket) << socket.error().text;
  const std::uint16_t port = socket->local_addr()->port;
  StunProbe probe = send_stun_requests(*socket, servers);
  ASSERT_EQ(probe.pending.size(), 1u);
  collect(*socket, probe);
  EXPECT_EQ(probe.answers, std::vector<SocketAddr>{SocketAddr::v4(IpAddr::v4_loopback(), port)});
  EXPECT_FALSE(symmetric_nat_warning(probe.answers));
}

TEST_F(CoturnTest, Ipv4SocketLearnsItsAddress) {
  const SocketAddr server = addr("127.0.0.1:" + std::to_string(*test::NetServers::get().port("stun_port")));
  auto socket = bind_udp(SocketAddr::v4(IpAddr::v4_loopback(), 0), 64 * 1024, 64 * 1024);
  ASSERT_TRUE(socket) << socket.error().text;
  const std::vector<SocketAddr> servers = {server};
  StunProbe probe = send_stun_requests(*socket, servers);
  ASSERT_EQ(probe.pending.size(), 1u);
  collect(*socket, probe);
  EXPECT_EQ(probe.answers, std::vector<SocketAddr>{*socket->local_addr()});
}

}  // namespace
}  // namespace glw
