/*
 * Drives a ViewerLink over real loopback UDP against a plain socket that plays the host. Loopback
 * owns both ends. It seals datagrams with the room's host key and sends them to the viewer, and it
 * polls the link until it reports something. It opens what the viewer sends with a key derived
 * from the token and the link's instance id. The tests cover the sealed sizes and counter of
 * control messages, sends with and without a fixed peer, replay and forgery handling, the sorting
 * of unsealed traffic, and waits that end on traffic or on a past deadline.
 */
#include <gtest/gtest.h>

#include "crypto/seal.hpp"
#include "proto/datagram.hpp"
#include "viewer/viewer_link.hpp"

namespace glw {
namespace {

constexpr auto LOOPBACK = "127.0.0.1:0";

// A fixed token, so both ends derive the same room keys and host_receive can derive the viewer key
// again from it.
ShareToken token() {
  ShareToken t{};
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return t;
}

// Members are initialised in declaration order, so keys, host and host_addr are ready before the
// constructor body opens the link with them.
struct Loopback {
  RoomKeys keys = derive_room_keys(token());
  // Port 0 lets the system pick a free port; host_addr reads back the one it chose.
  UdpSocket host = bind_udp(*parse_socket_addr(LOOPBACK), 1 << 20, 1 << 20).value();
  SocketAddr host_addr = *host.local_addr();
  std::optional<ViewerLink> link;
  std::vector<std::string> logs;

  // With connect, the viewer socket is connected to the host and the link gets host_addr as its
  // peer. Without it the link has no peer, and each send must name an address. Everything the link
  // logs lands in logs for the tests to compare.
  explicit Loopback(bool connect) {
    auto socket = bind_udp(*parse_socket_addr(LOOPBACK), 1 << 20, 1 << 20);
    EXPECT_TRUE(socket.has_value());
    if (connect) {
      EXPECT_TRUE(socket->connect(host_addr).has_value());
    }
    auto opened = open_link(std::move(*socket), keys, connect ? std::optional(host_addr) : std::nullopt, system_clock(),
                            [this](LogLevel, const std::string& l) { logs.push_back(l); });
    EXPECT_TRUE(opened.has_value());
    link.emplace(std::move(*opened));
  }
  SocketAddr viewer_addr() const { return *link->socket().local_addr(); }

  // The host's side: seal an inner datagram and send it to the viewer.
  std::vector<std::uint8_t> host_sealed(const Message& m, std::uint8_t selector, std::uint64_t number) {
    // The message is encoded after SEALED_HOST_HEADER bytes of room. seal_datagram then seals
    // those n bytes in place under the given selector and packet number and returns the full
    // sealed length, to which the buffer is cut.
    std::vector<std::uint8_t> out(MAX_SEALED_DATAGRAM);
    auto n = encode_message(m, std::span(out).subspan(SEALED_HOST_HEADER, MAX_PLAIN_DATAGRAM));
    EXPECT_TRUE(n.has_value());
    auto sealed = seal_datagram(keys.host_key, HostSeal{selector, number}, *n, out);
    EXPECT_TRUE(sealed.has_value());
    out.resize(*sealed);
    return out;
  }
  void host_send(std::span<const std::uint8_t> bytes) { ASSERT_TRUE(host.send_to(bytes, viewer_addr()).has_value()); }

  RecvOutcome next(std::span<std::uint8_t> buffer) {
    // Polls in up to 200 rounds, each waiting until 50,000 past the link's clock, and returns
    // Nothing only if every round came up empty.
    for (int i = 0; i < 200; ++i) {
      link->wait_until(link->now() + 50'000);
      auto got = link->recv(buffer);
      if (got.kind != RecvOutcome::Kind::Nothing) return got;
    }
    return RecvOutcome::nothing();
  }
  // What the host receives from the viewer, opened with the viewer's key.
  std::pair<std::size_t, Message> host_receive() {
    std::array<std::uint8_t, 2048> buf{};
    auto got = host.recv_from(buf, std::chrono::seconds(10));
    EXPECT_TRUE(got.has_value());
    auto span = std::span(buf).first(got->size);
    // The header carries the viewer's instance id, which must match the link's; the key that opens
    // the datagram is derived from the token and that id.
    auto header = read_sealed_header(129, span);
    EXPECT_TRUE(header.has_value());
    EXPECT_EQ(header->instance_id, link->instance_id());
    const auto key = derive_viewer_key_for(token(), header->instance_id);
    auto inner = open_datagram(key.key(), *header, span);
    EXPECT_TRUE(inner.has_value());
    auto parsed = parse_datagram(*inner);
    EXPECT_TRUE(parsed.has_value());
    // Returns the size as received, so tests can check whole sealed sizes, along with the parsed
    // message.
    return {got->size, std::get<Message>(*parsed)};
  }
};

TEST(ViewerLink, SealsControlMessagesAtTheirWireSizes) {
  Loopback l(true);
  struct Case {
    Message message;
    std::size_t size;
  };
  const Case cases[] = {
      {Message{Hello{}}, 1232}, {Message{Ping{}}, 80}, {Message{RecoveryRequest{}}, 48}, {Message{Bye{BYE_LEAVE, {}}}, 40}};
  // Each control send takes one counter value, so the counter read here must advance by exactly
  // one per case.
  std::uint64_t counter = l.link->next_counter();
  for (const auto& c : cases) {
    l.link->send_control(c.message);
    auto [size, message] = l.host_receive();
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(message.index(), c.message.index());
    EXPECT_EQ(l.link->next_counter(), ++counter);
  }
}

TEST(ViewerLink, UnconnectedSendsGoToTheNamedAddressOrFail) {
  Loopback l(false);
  l.link->send_control_to(Message{Ping{}}, l.host_addr);
  EXPECT_EQ(l.host_receive().first, 80u);
  // With no peer and no address the send goes nowhere and only the log records it.
  l.link->send_control_to(Message{Ping{}}, std::nullopt);
  EXPECT_EQ(l.logs, (std::vector<std::string>{"sending to the host: no addresses to send data to"}));
}

TEST(ViewerLink, OpensHostDatagramsAndRejectsReplays) {
  Loopback l(false);
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer{};
  Config config;
  config.generation = 9;
  const auto sealed = l.host_sealed(Message{config}, 1, 500);
  l.host_send(sealed);
  auto got = l.next(buffer);
  ASSERT_EQ(got.kind, RecvOutcome::Kind::Sealed);
  EXPECT_EQ(got.from, l.host_addr);
  EXPECT_EQ(got.selector, 1);  // the loss count orders the sender's datagrams by these
  EXPECT_EQ(got.packet_number, 500u);
  auto parsed = parse_datagram(got.inner);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(std::get<Config>(std::get<Message>(*parsed)).generation, 9);
  // The same packet again, one of the other selector with the same number, and one that does
  // not open.
  l.host_send(sealed);
  // Same selector and number as an already accepted datagram, so it is reported as Dropped.
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Dropped);
  // Number 500 under selector 0 is still new: replay tracking keeps the two selectors apart.
  l.host_send(l.host_sealed(Message{config}, 0, 500));
  got = l.next(buffer);
  EXPECT_EQ(got.kind, RecvOutcome::Kind::Sealed);
  EXPECT_EQ(got.selector, 0);
  EXPECT_EQ(got.packet_number, 500u);
  auto forged = l.host_sealed(Message{config}, 1, 501);
  // Flipping the low bit of the last byte makes the datagram fail to open.
  forged.back() ^= 1;
  l.host_send(forged);
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Dropped);
  // The forged number did not move the window: the real 501 still opens.
  l.host_send(l.host_sealed(Message{config}, 1, 501));
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Sealed);
}

TEST(ViewerLink, SortsStunUnsealedRejectsAndJunk) {
  Loopback l(false);
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer{};
  const std::vector<std::uint8_t> stun = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  l.host_send(stun);
  // The test's STUN bytes are passed up as Stun rather than dropped.
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Stun);
  std::vector<std::uint8_t> reject(REJECT_SIZE);
  Reject r;
  r.version = 3;
  r.reason = REJECT_VERSION;
  r.app = AppVersion{1, 2, 3};
  // A version reject is accepted unsealed and comes back as UnsealedReject with its version and
  // app fields intact.
  ASSERT_TRUE(encode_message(Message{r}, reject).has_value());
  l.host_send(reject);
  auto got = l.next(buffer);
  ASSERT_EQ(got.kind, RecvOutcome::Kind::UnsealedReject);
  EXPECT_EQ(got.reject.version, 3);
  EXPECT_EQ(got.reject.app, (AppVersion{1, 2, 3}));
  r.reason = REJECT_FULL;  // a host sends this one only sealed
  r.version = 2;
  ASSERT_TRUE(encode_message(Message{r}, reject).has_value());
  l.host_send(reject);
  // The same reject with the full-room reason is dropped when unsealed.
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Dropped);
  // Oversized junk and a four-byte junk datagram are both dropped.
  l.host_send(std::vector<std::uint8_t>(3000, 'g'));
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Dropped);
  l.host_send(std::vector<std::uint8_t>{'g', 'l', 2, 64});
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Dropped);
}

TEST(ViewerLink, ConnectFixesThePeerAndTheWaitEndsOnTraffic) {
  Loopback l(false);
  EXPECT_FALSE(l.link->has_peer());
  // connect fixes the peer, so send_control below needs no address.
  ASSERT_TRUE(l.link->connect(l.host_addr).has_value());
  EXPECT_EQ(l.link->peer(), l.host_addr);
  l.link->send_control(Message{Bye{}});
  EXPECT_EQ(l.host_receive().first, 40u);
  // A wait with a datagram already queued ends, and the datagram is there.
  l.host_send(l.host_sealed(Message{Pong{}}, 1, 1));
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer{};
  EXPECT_EQ(l.next(buffer).kind, RecvOutcome::Kind::Sealed);
  // A deadline in the past returns at once.
  l.link->wait_until(0);
  // next already took the Pong, so nothing is left to receive.
  EXPECT_EQ(l.link->recv(buffer).kind, RecvOutcome::Kind::Nothing);
}

}  // namespace
}  // namespace glw
