/*
 * Tests the rendezvous client. It covers the pure parsers that filter STUN server lines and split
 * length-prefixed join records. Against the fake service from FakeServiceTest, it tests fetching
 * the STUN list and its built-in fallback, pairing a viewer's join with a host's polled offer, and
 * closing a room. It also tests the room id check, which refuses bad ids without a status.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "net/rendezvous.hpp"
#include "fake_service_test.hpp"

namespace glw {
namespace {

using Bytes = std::vector<std::uint8_t>;
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A line is a host, a colon and a decimal port from 0 to 65535 with an optional plus; brackets
// allow an IPv6 host, and the cases refuse a leading '#', a space or tab, a missing port and a
// non-ASCII byte in the host.
TEST(StunList, FiltersLinesLikeHostAndPort) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"stun.example.org:3478", true}, {"192.0.2.1:19302", true}, {"[2001:db8::1]:3478", true},
      {"host:+3478", true},            {"host:0", true},          {"host:65535", true},
      {"#stun.example.org:3478", false}, {"stun example.org:3478", false}, {"host:", false},
      {"host:65536", false},           {"host:+", false},         {"", false},
      {"host", false},                 {"host:34x", false},       {"host:\t3478", false},
      {"ho\xc2\xa0st:3478", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_host_port_line(c.line), c.ok) << c.line;
  // The host part may be 250 characters, a 255-character line with ':3478'; 251 characters is
  // refused.
  EXPECT_TRUE(is_host_port_line(fmt::format("{}:3478", std::string(250, 'a'))));
  EXPECT_FALSE(is_host_port_line(fmt::format("{}:3478", std::string(251, 'a'))));
}

// Lines are trimmed of spaces and CR and invalid ones are dropped, so the two valid leading
// addresses come first; with s0 to s19 after them the cap of sixteen keeps s0 to s13, hence
// lines[15] is s13.
TEST(StunList, TakesTrimmedLinesUpToSixteen) {
  std::string body = "  192.0.2.1:3478 \r\n# comment\nbad line:1\n\n[::1]:3478\r\nhost:\n";
  for (int i = 0; i < 20; ++i) body += fmt::format("s{}.example.org:3478\n", i);
  const auto lines = parse_stun_list(bytes_of(body));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "192.0.2.1:3478");
  EXPECT_EQ(lines[1], "[::1]:3478");
  EXPECT_EQ(lines[2], "s0.example.org:3478");
  EXPECT_EQ(lines[15], "s13.example.org:3478");
  EXPECT_TRUE(parse_stun_list(bytes_of("# nothing\n\n")).empty());
  // Invalid UTF-8 is read as U+FFFD.
  EXPECT_EQ(parse_stun_list(bytes_of("h\xff:1\nok:2")), (std::vector<std::string>{"h\xef\xbf\xbd:1", "ok:2"}));
}

TEST(StunList, BuiltInListHasThreeServers) {
  ASSERT_EQ(std::size(BUILTIN_STUN_SERVERS), 3u);
  const char* ports[] = {":3478", ":3478", ":19302"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(is_host_port_line(BUILTIN_STUN_SERVERS[i]));
    EXPECT_TRUE(BUILTIN_STUN_SERVERS[i].ends_with(ports[i]));
  }
}

// Each record is a two-byte little-endian length followed by that many bytes; a record that runs
// past the end, or a cut length, ends the split, and only the records before it are returned.
TEST(JoinRecords, SplitsLengthPrefixedRecords) {
  struct Case {
    Bytes body;
    std::vector<Bytes> records;
  } cases[] = {
      {{}, {}},
      {{0x00, 0x00}, {{}}},
      {{0x02, 0x00, 'a', 'b', 0x01, 0x00, 'c'}, {{'a', 'b'}, {'c'}}},
      {{0x01, 0x00, 'a', 0x05, 0x00, 'b'}, {{'a'}}},  // the second runs past the end
      {{0x01, 0x00, 'a', 0x05}, {{'a'}}},             // a cut length
      {{0xff, 0xff, 'a'}, {}},
  };
  for (const auto& c : cases) {
    const auto records = split_join_records(c.body);
    ASSERT_EQ(records.size(), c.records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(Bytes(records[i].begin(), records[i].end()), c.records[i]);
  }
  // 300 is 0x012c, stored low byte 0x2c first, which checks both the byte order and a length that
  // needs both bytes.
  Bytes big(2 + 300, 'x');
  big[0] = 300 & 0xff;
  big[1] = 300 >> 8;
  ASSERT_EQ(split_join_records(big).size(), 1u);
  EXPECT_EQ(split_join_records(big)[0].size(), 300u);
}

using RendezvousTest = test::FakeServiceTest;

TEST_F(RendezvousTest, FetchesTheServiceStunList) {
  const auto lines = stun_server_lines(*connection_, new_cancel_handle());
  if (const auto stun = test::NetServers::get().port("stun_port")) {
    const std::string port = std::to_string(*stun);
    EXPECT_EQ(lines, (std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port}));
  } else {
    EXPECT_TRUE(lines.empty());  // a 200 with no usable line: no fallback
  }
}

// connect_http to port 1 still succeeds; the request that then fails must yield the built-in list,
// in its own order.
TEST_F(RendezvousTest, FallsBackToTheBuiltInListWhenTheServiceFails) {
  auto closed = connect_http("http://127.0.0.1:1");
  ASSERT_TRUE(closed);
  const auto lines = stun_server_lines(*closed, new_cancel_handle());
  EXPECT_EQ(lines, std::vector<std::string>(std::begin(BUILTIN_STUN_SERVERS), std::end(BUILTIN_STUN_SERVERS)));
}

// The host polls on its own connection in a thread while the viewer retries the join every 5 ms,
// up to 2000 times, about ten seconds, until the answer is no longer RoomNotOpen or a call fails.
TEST_F(RendezvousTest, PairsAJoinWithTheHostsOffer) {
  const std::string room = "0123456789abcdef0123456789abcdef";
  const Bytes offer = bytes_of("host offer");
  IoResult<HostPollAnswer> polled = std::unexpected(IoError{});
  auto host = connect_http(test::NetServers::get().rendezvous_url());
  ASSERT_TRUE(host);
  std::thread poller([&] { polled = host_poll(*host, room, offer, new_cancel_handle()); });

  // The join may race the host's first poll: a 404 means "not open yet".
  IoResult<JoinAnswer> joined = std::unexpected(IoError{});
  for (int i = 0; i < 2000; ++i) {
    joined = post_join(*connection_, room, bytes_of("viewer join"), new_cancel_handle());
    if (!joined || joined->kind != JoinAnswer::Kind::RoomNotOpen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // joined and polled are read only after the poller thread is joined, since it writes polled by
  // reference.
  poller.join();
  ASSERT_TRUE(joined) << joined.error().text;
  EXPECT_EQ(joined->kind, JoinAnswer::Kind::Offer);
  EXPECT_EQ(joined->offer, offer);
  ASSERT_TRUE(polled) << polled.error().text;
  EXPECT_EQ(polled->status, 200);
  EXPECT_EQ(polled->joins, std::vector<Bytes>{bytes_of("viewer join")});

  // Deleting closes the room: a later join reads 404 as RoomNotOpen and a second delete returns
  // 404.
  EXPECT_EQ(delete_room(*connection_, room), 200);
  auto after = post_join(*connection_, room, bytes_of("late"), new_cancel_handle());
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->kind, JoinAnswer::Kind::RoomNotOpen);
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(delete_room(*connection_, room), 404);
}

TEST_F(RendezvousTest, UnknownRoomIsNotOpen) {
  auto answer = post_join(*connection_, "ffffffffffffffffffffffffffffffff", bytes_of("join"), new_cancel_handle());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->kind, JoinAnswer::Kind::RoomNotOpen);
  EXPECT_EQ(worker_answered_text(502), "the Worker answered 502");
}

// The fake service's switch for the viewer's "service unreachable" page: that room's joins
// answer 500 and no other room's do.
TEST_F(RendezvousTest, AJoinTheServiceRefusesIsNeitherAnOfferNorAClosedRoom) {
  // Posting '500' to /_join_status/ with this id sets the fake's answer for this room only; the
  // other room below differs in its last digit and still answers RoomNotOpen.
  const std::string room = "5005005005005005005005005005005a";
  const Bytes status = bytes_of("500");
  auto set = connection_->request(HttpMethod::Post, "/_join_status/" + room, std::span<const std::uint8_t>(status),
                                  std::chrono::seconds(5), new_cancel_handle());
  ASSERT_TRUE(set) << set.error().text;
  ASSERT_EQ(set->status, 200);
  auto refused = post_join(*connection_, room, bytes_of("join"), new_cancel_handle());
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(refused->kind, JoinAnswer::Kind::Refused);
  EXPECT_EQ(refused->status, 500);
  auto other = post_join(*connection_, "5005005005005005005005005005005b", bytes_of("join"), new_cancel_handle());
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_EQ(other->kind, JoinAnswer::Kind::RoomNotOpen);
}

// Refused ids are empty, upper-case, a path with non-hex characters, and one character short of
// 32; post_join fails with InvalidInput and delete_room returns a false value.
TEST_F(RendezvousTest, RoomIdsMustBeLowercaseHex) {
  for (const char* room : {"", "0123456789ABCDEF0123456789ABCDEF", "../../api/stun0123456789abcdef01",
                           "0123456789abcdef0123456789abcde"}) {
    auto answer = post_join(*connection_, room, bytes_of("join"), new_cancel_handle());
    ASSERT_FALSE(answer) << room;
    EXPECT_EQ(answer.error().kind, IoError::Kind::InvalidInput) << room;
    EXPECT_FALSE(delete_room(*connection_, room)) << room;
  }
}

}  // namespace
}  // namespace glw
