// UDP sockets on loopback: what both backends must agree on.
#include <gtest/gtest.h>

#include <vector>

#include "platform/udp.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Send and receive buffer sizes handed to every bind in this file, 256 KiB each.
constexpr std::size_t BUFFER = 256 * 1024;

SocketAddr loopback4(std::uint16_t port) { return SocketAddr::v4(IpAddr::v4_loopback(), port); }

UdpSocket bind_loopback4() {
  // Port 0 lets the system pick a free port. On failure the error text is recorded and a
  // default-constructed socket is returned, so the calling test goes on and fails at later checks
  // instead of stopping here.
  auto s = bind_udp(loopback4(0), BUFFER, BUFFER);
  EXPECT_TRUE(s) << s.error().text;
  return s ? std::move(*s) : UdpSocket();
}

// Through the seam that thread logic uses, so every test below also checks UdpPort.
std::uint16_t port_of(const UdpPort& s) {
  auto a = s.local_addr();
  EXPECT_TRUE(a) << a.error().text;
  // Yields port 0 after recording the failure, so a missing address shows up as a failed
  // expectation instead of a crash.
  return a ? a->port : 0;
}

// A loopback port that nothing listens on (bound once, then released).
std::uint16_t closed_port() {
  // The socket is destroyed when this returns, so its port is no longer bound by the time a caller
  // sends to it.
  UdpSocket s = bind_loopback4();
  return port_of(s);
}

Received receive(const UdpPort& s, Bytes& buffer) {
  // Waits up to five seconds. A failure is recorded and an empty Received comes back in its place.
  auto r = s.recv_from(buffer, 5s);
  EXPECT_TRUE(r) << r.error().text;
  return r ? *r : Received{};
}

TEST(Udp, DualStackSocketServesIpv4WithCanonicalAddresses) {
  // Port 0 again. The socket reports an unspecified IPv6 address, so this one socket has to carry
  // both address families.
  auto dual = bind_dual_stack_udp(0, BUFFER, BUFFER);
  ASSERT_TRUE(dual) << dual.error().text;
  auto local = dual->local_addr();
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->is_v6());
  EXPECT_TRUE(local->ip.is_unspecified());
  ASSERT_NE(local->port, 0);

  UdpSocket peer = bind_loopback4();
  const Bytes hello = {'h', 'i'};
  ASSERT_TRUE(dual->send_to(hello, loopback4(port_of(peer))));  // an IPv4 address on an IPv6 socket
  Bytes buffer(1500);
  const Received at_peer = receive(peer, buffer);
  EXPECT_EQ(at_peer.size, 2u);
  // The peer sees the plain IPv4 loopback source with the dual socket's port, not an IPv6 form of
  // it.
  EXPECT_EQ(at_peer.from, loopback4(local->port));

  const Bytes answer = {'o', 'k', '!'};
  ASSERT_TRUE(peer.send_to(answer, loopback4(local->port)));
  const Received at_dual = receive(*dual, buffer);
  EXPECT_EQ(at_dual.size, 3u);
  // Replies from IPv4 arrive as IPv4-mapped IPv6 sources, and canonical_addr turns them back into
  // the plain IPv4 address the peer bound.
  EXPECT_TRUE(at_dual.from.ip.is_v4_mapped()) << to_string(at_dual.from);
  EXPECT_EQ(canonical_addr(at_dual.from), loopback4(port_of(peer)));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), answer);
}

TEST(Udp, DualStackSocketServesIpv6) {
  auto dual = bind_dual_stack_udp(0, BUFFER, BUFFER);
  ASSERT_TRUE(dual) << dual.error().text;
  auto peer = bind_udp(SocketAddr{IpAddr::v6_loopback(), 0, 0}, BUFFER, BUFFER);
  // A host without IPv6 loopback skips this test instead of failing it.
  if (!peer) GTEST_SKIP() << "no IPv6 loopback here: " << peer.error().text;
  const std::uint16_t peer_port = port_of(*peer);
  ASSERT_TRUE(dual->send_to(Bytes{1, 2, 3}, SocketAddr{IpAddr::v6_loopback(), peer_port, 0}));
  Bytes buffer(1500);
  const Received r = receive(*peer, buffer);
  EXPECT_EQ(r.size, 3u);
  EXPECT_EQ(r.from.ip, IpAddr::v6_loopback());
  // A genuine IPv6 source is already canonical and comes back unchanged.
  EXPECT_EQ(canonical_addr(r.from), r.from);
}

TEST(Udp, ClosedPortGivesATimeOutNotAReset) {
  const std::uint16_t closed = closed_port();
  UdpSocket s = bind_loopback4();
  UdpSocket live = bind_loopback4();
  Bytes buffer(1500);

  ASSERT_TRUE(s.send_to(Bytes{1}, loopback4(closed)));
  // A port-unreachable report may surface as any timeout-class error. IsTimeoutByKind below counts
  // ConnectionReset as one, so a reset kind passes here while any other error fails.
  auto r = s.recv_from(buffer, 200ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_timeout(r.error())) << r.error().text;

  // The socket still receives afterwards.
  ASSERT_TRUE(live.send_to(Bytes{7, 7}, loopback4(port_of(s))));
  // A datagram from another socket shows the earlier error left this socket able to receive.
  EXPECT_EQ(receive(s, buffer).size, 2u);

  // The same on a connected socket, where Linux reports the ICMP message.
  UdpSocket c = bind_loopback4();
  ASSERT_TRUE(c.connect(loopback4(closed)));
  // Three rounds, so an error queued by one send is met by the next send or receive. Either must
  // look like a timeout, and the send is also allowed to succeed.
  for (int i = 0; i < 3; ++i) {
    auto sent = c.send(Bytes{2});
    if (!sent) {
      EXPECT_TRUE(is_timeout(sent.error())) << sent.error().text;
    }
    auto got = c.recv_from(buffer, 200ms);
    ASSERT_FALSE(got);
    EXPECT_TRUE(is_timeout(got.error())) << got.error().text;
  }
}

TEST(Udp, OversizeDatagramIsDroppedNotCut) {
  UdpSocket receiver = bind_loopback4();
  UdpSocket sender = bind_loopback4();
  const SocketAddr to = loopback4(port_of(receiver));
  ASSERT_TRUE(sender.send_to(Bytes(3000, 0xAB), to));
  ASSERT_TRUE(sender.send_to(Bytes{1, 2, 3, 4}, to));

  Bytes buffer(1500);
  auto big = receiver.recv_from(buffer, 5s);
  ASSERT_FALSE(big) << "an oversize datagram was read as " << big->size << " bytes";
  EXPECT_TRUE(is_timeout(big.error())) << big.error().text;
  // The error must be timeout-class but not TimedOut, which tells the dropped 3000-byte read apart
  // from a wait that simply ran out. The 4-byte datagram queued behind it must still be read next,
  // intact.
  EXPECT_NE(big.error().kind, IoError::Kind::TimedOut) << big.error().text;

  const Received next = receive(receiver, buffer);
  EXPECT_EQ(next.size, 4u);
  EXPECT_EQ(buffer[0], 1);
}

TEST(Udp, ReceiveTimeOutAndZeroWait) {
  UdpSocket s = bind_loopback4();
  Bytes buffer(64);
  // A zero wait accepts any timeout-class error, while a real 50 ms wait must report exactly
  // TimedOut.
  auto none = s.recv_from(buffer, 0ms);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is_timeout(none.error()));
  auto waited = s.recv_from(buffer, 50ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, IoError::Kind::TimedOut);
  // With nothing queued, wait_readable succeeds and yields false instead of returning an error.
  auto ready = s.wait_readable(0ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
}

TEST(Udp, BindsExactlyTheAddressAndRefusesAPortInUse) {
  UdpSocket a = bind_loopback4();
  auto local = a.local_addr();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->ip, IpAddr::v4_loopback());
  // Binding the same address and port again must fail with a non-empty message that is not classed
  // as a timeout.
  auto again = bind_udp(*local, BUFFER, BUFFER);
  ASSERT_FALSE(again);
  EXPECT_FALSE(again.error().text.empty());
  EXPECT_FALSE(is_timeout(again.error()));
}

TEST(Udp, IsTimeoutByKind) {
  using K = IoError::Kind;
  struct Case {
    K kind;
    bool timeout;
  } cases[] = {{K::WouldBlock, true},     {K::TimedOut, true},   {K::ConnectionReset, true},
               {K::Other, false},         {K::NotFound, false},  {K::PermissionDenied, false},
               {K::Interrupted, false},   {K::InvalidInput, false}};
  // Only WouldBlock, TimedOut and ConnectionReset count as timeouts. The error text plays no part.
  for (const auto& c : cases) EXPECT_EQ(is_timeout(IoError{c.kind, "x"}), c.timeout);
}

TEST(Udp, ResolvesLocalNamesToIpv4) {
  auto literal = resolve_ipv4("127.0.0.1", 3478);
  ASSERT_TRUE(literal) << literal.error().text;
  // A numeric literal yields exactly one address, carrying the given port.
  EXPECT_EQ(*literal, std::vector<SocketAddr>{loopback4(3478)});
  auto name = resolve_ipv4("localhost", 19302);
  ASSERT_TRUE(name) << name.error().text;
  ASSERT_FALSE(name->empty());
  // A name may yield several addresses. Only the first is checked, and it must be loopback with
  // the requested port.
  EXPECT_TRUE(name->front().ip.is_loopback());
  EXPECT_EQ(name->front().port, 19302);
}

}  // namespace
}  // namespace glw
