/*
 * Tests find_host, the search for a host, driven through FakeLink and FloodLink on fake time. Each
 * test scripts what the host sends and when, runs the search to its end, and reads back the Hellos
 * sent and their times, the connects made, the logs and the result variant: FindAdmitted,
 * FindCancelled or ViewerError. make_join_record's clamping and build_join_candidates' removal of
 * duplicates are checked too. run supplies one fixed join record and gathers the logs. round_times
 * turns sent Hellos into millisecond offsets from T0.
 */
#include <gtest/gtest.h>

#include <set>

#include "fake_link.hpp"
#include "flood_link.hpp"
#include "proto/reassembly.hpp"
#include "viewer/find_host.hpp"

namespace glw {
namespace {

using test::FakeLink;

constexpr std::uint64_t T0 = 1'000'000;
SocketAddr addr(const char* text) { return *parse_socket_addr(text); }

Hello join() {
  ShareToken token{};
  token.bytes[0] = 7;
  return make_join_record(token, {4096, 2304}, 2560, 1440, 0, 0x01020304, "desk");
}

struct Run {
  FindResult result;
  std::vector<std::string> logs;
};

Run run(FakeLink& link, const JoinCandidates& candidates, std::atomic<std::uint8_t>* cancel = nullptr) {
  std::atomic<std::uint8_t> none{0};
  Run r;
  r.result = find_host(link, join(), candidates, cancel ? *cancel : none,
                       [&](LogLevel, const std::string& l) { r.logs.push_back(l); });
  return r;
}

std::vector<std::uint64_t> round_times(const FakeLink& link, bool probes) {
  std::set<std::uint64_t> times;
  for (const auto& [at, h] : link.sent_of<Hello>())
    if (h.probe() == probes) times.insert((at - T0) / 1000);
  return {times.begin(), times.end()};
}

TEST(JoinRecord, FillsTheHello) {
  ShareToken token{};
  token.bytes[3] = 9;
  // Out-of-range values are clamped: 70000 and 90000 to 65535, -5 to 0; the name is cut to 32
  // bytes.
  const Hello h = make_join_record(token, {70000, 2160}, -5, 90000, 8000, 42, "a-name-longer-than-thirty-two-bytes-in-all");
  EXPECT_EQ(h.token, token);
  EXPECT_EQ(h.version, 2);
  EXPECT_EQ(h.flags, 0);
  EXPECT_EQ(h.wants, 3u);
  EXPECT_EQ(h.codec_mask, 2);
  EXPECT_EQ(h.max_width, 65535);
  EXPECT_EQ(h.max_height, 2160);
  EXPECT_EQ(h.monitor_width, 0);
  EXPECT_EQ(h.monitor_height, 65535);
  EXPECT_EQ(h.bitrate_cap_kbps, 8000u);
  EXPECT_EQ(h.join_id, 42u);
  EXPECT_EQ(name_field_text(h.name), "a-name-longer-than-thirty-two-by");
  EXPECT_EQ(h.app, parse_version());
}

TEST(JoinCandidates, OfferOrderWithoutDuplicatesAtMostTwentyFour) {
  CandidateList offer;
  offer.count = 16;
  // i % 5 repeats five addresses; they must come out once each, in first-seen order.
  for (std::uint8_t i = 0; i < 16; ++i) offer.entries[i].address = SocketAddr::v4(IpAddr::v4(10, 0, 0, i % 5), 47777);
  auto c = build_join_candidates(offer);
  ASSERT_EQ(c.addresses.size(), 5u);
  EXPECT_EQ(c.addresses[0], addr("10.0.0.0:47777"));
  EXPECT_EQ(c.addresses[4], addr("10.0.0.4:47777"));
  EXPECT_FALSE(c.direct.has_value());
}

TEST(FindHost, SilentRoomHostRoundsThenNoPath) {
  FakeLink link;
  link.t = T0;
  JoinCandidates c{{addr("192.0.2.1:47777"), addr("198.51.100.2:40000")}, std::nullopt};
  auto r = run(link, c);
  // Thirteen rounds 250 ms apart up to 3 s, then six a second apart up to 9 s: 19 rounds.
  const std::vector<std::uint64_t> expected_rounds = {0,    250,  500,  750,  1000, 1250, 1500, 1750, 2000,
                                                      2250, 2500, 2750, 3000, 4000, 5000, 6000, 7000, 8000, 9000};
  EXPECT_EQ(round_times(link, false), expected_rounds);
  // Probes from the fourth round (750 ms) on.
  EXPECT_EQ(round_times(link, true),
            std::vector<std::uint64_t>(expected_rounds.begin() + 3, expected_rounds.end()));
  // Each round goes to every candidate.
  EXPECT_EQ(link.sent_of<Hello>().size(), 2 * (19 + 16));
  for (const auto& s : link.sent) EXPECT_TRUE(s.sealed);  // no unsealed probe for a room
  ASSERT_TRUE(std::holds_alternative<ViewerError>(r.result));
  EXPECT_EQ(std::get<ViewerError>(r.result).kind, ViewerError::Kind::NoPath);
  // With no answer, the search ends 10 s after it began, with NoPath.
  EXPECT_EQ(link.t, T0 + 10'000'000);
}

TEST(FindHost, DirectLinkSendsUnsealedProbesInRoundsOneFiveNineThenNoAnswer) {
  FakeLink link;
  link.t = T0;
  link.peer = addr("192.0.2.5:47777");
  auto r = run(link, direct_join_candidates(addr("192.0.2.5:47777")));
  std::vector<std::uint64_t> unsealed;
  for (const auto& s : link.sent) {
    if (s.sealed) continue;
    unsealed.push_back((s.at - T0) / 1000);
    auto parsed = parse_datagram(s.bytes);
    ASSERT_TRUE(parsed.has_value());
    // The unsealed probe carries no token, a zero max width and an empty name.
    const auto& h = std::get<Hello>(std::get<Message>(*parsed));
    EXPECT_TRUE(h.probe());
    EXPECT_EQ(h.token, ShareToken{});
    EXPECT_EQ(h.max_width, 0);
    EXPECT_EQ(name_field_text(h.name), "");
    EXPECT_LE(s.bytes.size(), 1232u);
  }
  // Rounds one, five and nine of the 250 ms schedule fall at 0, 1000 and 2000 ms.
  EXPECT_EQ(unsealed, (std::vector<std::uint64_t>{0, 1000, 2000}));
  ASSERT_TRUE(std::holds_alternative<ViewerError>(r.result));
  EXPECT_EQ(fmt_viewer_error(std::get<ViewerError>(r.result)), "no answer from 192.0.2.5:47777 within 10 s");
}

TEST(FindHost, ConfigAdmitsAndARoomConnectsToTheSender) {
  struct Case {
    bool direct;
    std::size_t connects;
  };
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    FakeLink link;
    link.t = T0;
    const auto host = addr("192.0.2.1:47777");
    // A direct search already has its peer, so it connects to no one; a room search connects to
    // whoever admitted it.
    if (c.direct) link.peer = host;
    Config config;
    config.generation = 3;
    link.deliver(T0 + 300'000, host, Message{config});
    auto r = run(link, c.direct ? direct_join_candidates(host) : JoinCandidates{{host}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<FindAdmitted>(r.result));
    EXPECT_EQ(std::get<FindAdmitted>(r.result).config, config);
    EXPECT_EQ(std::get<FindAdmitted>(r.result).from, host);
    EXPECT_EQ(link.connects.size(), c.connects);
  }
}

TEST(FindHost, ARoomHostAnsweringFromAnotherAddressIsFoundAndProbed) {
  FakeLink link;
  link.t = T0;
  const auto offered = addr("192.0.2.1:47777");
  const auto other = addr("203.0.113.9:51000");
  Reject not_joined;
  not_joined.reason = REJECT_NOT_JOINED;
  // The first NOT_JOINED from an unlisted address adds it and logs it once; the answer at 600 ms
  // adds no second log line.
  link.deliver(T0 + 100'000, other, Message{not_joined});
  link.deliver(T0 + 600'000, other, Message{not_joined});
  Config config;
  link.deliver(T0 + 800'000, other, Message{config});
  auto r = run(link, {{offered}, std::nullopt});
  EXPECT_EQ(r.logs, (std::vector<std::string>{"the host answers from 203.0.113.9:51000"}));
  std::size_t to_other = 0;
  for (const auto& s : link.sent)
    if (s.to == other) ++to_other;
  EXPECT_EQ(to_other, 3u + 1u);  // rounds at 250, 500, 750 ms, and the probe at 750 ms
  ASSERT_TRUE(std::holds_alternative<FindAdmitted>(r.result));
  // The room search connects to the address the Config came from, not to the offered one.
  EXPECT_EQ(link.connects, std::vector<SocketAddr>{other});
}

TEST(FindHost, AFullListTakesNoMoreAddresses) {
  FakeLink link;
  link.t = T0;
  JoinCandidates c;
  for (std::uint8_t i = 0; i < 24; ++i) c.addresses.push_back(SocketAddr::v4(IpAddr::v4(10, 1, 0, i), 47777));
  Reject not_joined;
  not_joined.reason = REJECT_NOT_JOINED;
  link.deliver(T0 + 100'000, addr("203.0.113.9:51000"), Message{not_joined});
  auto r = run(link, c);
  // With 24 candidates the list is full, so the new address is neither logged nor written to.
  EXPECT_TRUE(r.logs.empty());
  for (const auto& s : link.sent) EXPECT_NE(s.to, addr("203.0.113.9:51000"));
}

TEST(FindHost, AFullHostKeepsTheSearchAliveAndRetriesAfterItsDelay) {
  FakeLink link;
  link.t = T0;
  const auto host = addr("192.0.2.1:47777");
  Reject full;
  full.reason = REJECT_FULL;
  full.detail = UnsupportedDetail{0};
  // A full host asking for a 3000 ms retry at 2 s moves the next round to 5 s.
  full.retry_ms = 3000;
  full.app = AppVersion{0, 1, 9};
  link.deliver(T0 + 2'000'000, host, Message{full});
  auto r = run(link, {{host}, std::nullopt});
  EXPECT_EQ(r.logs, (std::vector<std::string>{"the host is full; retrying"}));
  auto times = round_times(link, false);
  // Rounds up to 2 s, then the next at 5 s, then one a second until 12 s.
  EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 5000, 6000, 7000, 8000,
                                               9000, 10000, 11000}));
  ASSERT_TRUE(std::holds_alternative<ViewerError>(r.result));
  // When the search gives up, it reports the last reject with its reason, detail, protocol version
  // and app version.
  EXPECT_EQ(fmt_viewer_error(std::get<ViewerError>(r.result)),
            "the host rejected us: RejectReason(3) (detail 0; host protocol 2, app 0.1.9)");
  // This search ends at 12 s rather than the 10 s of a silent one.
  EXPECT_EQ(link.t, T0 + 12'000'000);
}

TEST(FindHost, TimeOutOutcomesInOrderOfPrecedence) {
  const auto host = addr("192.0.2.1:47777");
  Reject full;
  full.reason = REJECT_FULL;
  full.retry_ms = 100;
  Reject heard;
  heard.reason = REJECT_PROBE_HEARD;
  struct Case {
    bool full, heard, direct;
    ViewerError::Kind kind;
  };
  // Precedence: a full host gives Rejected, then a heard probe gives PathMtu, then a silent direct
  // search gives NoAnswer and a silent room search NoPath.
  const Case cases[] = {
      {true, true, true, ViewerError::Kind::Rejected},  {false, true, true, ViewerError::Kind::PathMtu},
      {false, false, true, ViewerError::Kind::NoAnswer}, {false, false, false, ViewerError::Kind::NoPath},
      {false, true, false, ViewerError::Kind::PathMtu},
  };
  for (const auto& c : cases) {
    FakeLink link;
    link.t = T0;
    if (c.direct) link.peer = host;
    if (c.full) link.deliver(T0 + 1000, host, Message{full});
    if (c.heard) link.deliver(T0 + 2000, host, Message{heard});
    auto r = run(link, c.direct ? direct_join_candidates(host) : JoinCandidates{{host}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<ViewerError>(r.result));
    const auto& e = std::get<ViewerError>(r.result);
    EXPECT_EQ(e.kind, c.kind);
    if (c.kind == ViewerError::Kind::PathMtu) {
      EXPECT_EQ(e.address, host);
    }
  }
}

TEST(FindHost, RejectsEndTheSearchOrAreIgnored) {
  const auto host = addr("192.0.2.1:47777");
  const auto stranger = addr("198.51.100.66:1234");
  struct Case {
    bool sealed;
    std::uint8_t version;
    RejectReason reason;
    SocketAddr from;
    std::optional<std::string> text;  // none: ignored, the search times out
  };
  const Case cases[] = {
      {false, 3, REJECT_VERSION, host, "the host rejected us: RejectReason(2) (detail 0; host protocol 3, app 0.9.0)"},
      {false, 3, REJECT_WRONG_ROOM, host, "the host rejected us: RejectReason(2) (detail 0; host protocol 3, app 0.9.0)"},
      {false, 2, REJECT_WRONG_ROOM, host, std::nullopt},
      {false, 2, REJECT_DOES_NOT_OPEN, host, "the host rejected us: RejectReason(7) (detail 0; host protocol 2, app 0.9.0)"},
      // An unsealed Reject from an address we never wrote to cannot end a room search.
      {false, 2, REJECT_DOES_NOT_OPEN, stranger, std::nullopt},
      {false, 3, REJECT_VERSION, stranger, std::nullopt},
      {true, 2, REJECT_UNSUPPORTED, host, "the host rejected us: RejectReason(5) (detail 0; host protocol 2, app 0.9.0)"},
      {true, 2, REJECT_NOT_JOINED, host, std::nullopt},
      {true, 2, REJECT_WRONG_ROOM, host, "the host rejected us: RejectReason(1) (detail 0; host protocol 2, app 0.9.0)"},
  };
  for (const auto& c : cases) {
    FakeLink link;
    link.t = T0;
    Reject r;
    r.version = c.version;
    r.reason = c.reason;
    r.app = AppVersion{0, 9, 0};
    if (c.sealed) {
      link.deliver(T0 + 100'000, c.from, Message{r});
    } else {
      link.deliver_unsealed_reject(T0 + 100'000, c.from, r);
    }
    // A dropped datagram arrives first, at 50 ms, and must change nothing.
    link.deliver_dropped(T0 + 50'000, c.from);
    auto out = run(link, {{host}, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<ViewerError>(out.result));
    const auto& e = std::get<ViewerError>(out.result);
    if (c.text) {
      EXPECT_EQ(fmt_viewer_error(e), *c.text);
      // A reject that ends the search does so right away, well before 200 ms.
      EXPECT_LT(link.t, T0 + 200'000);
    } else {
      // An ignored reject leaves the room search to time out with NoPath.
      EXPECT_EQ(e.kind, ViewerError::Kind::NoPath);
    }
  }
}

TEST(FindHost, ACancelDuringTheWaitEndsWithinFiftyMilliseconds) {
  // One cancel falls in the 250 ms phase and one in the one-second phase; waits last at most 50 ms
  // either way.
  for (std::uint64_t cancel_at : {T0 + 1'234'567, T0 + 5'500'001}) {
    FakeLink link;
    link.t = T0;
    std::atomic<std::uint8_t> cancel{0};
    std::uint64_t raised = 0;
    link.on_wait = [&](std::uint64_t now) {
      if (now >= cancel_at && raised == 0) {
        raised = cancel_at;
        cancel = 1;
      }
    };
    // The flag rises between waits: the search must see it at the end of the wait in progress.
    auto r = run(link, {{addr("192.0.2.1:47777")}, std::nullopt}, &cancel);
    EXPECT_TRUE(std::holds_alternative<FindCancelled>(r.result));
    EXPECT_LE(link.t, cancel_at + 50'000);
  }
  FakeLink link;
  std::atomic<std::uint8_t> cancel{1};
  // A cancel already raised ends the search before anything is sent, even with no candidates.
  EXPECT_TRUE(std::holds_alternative<FindCancelled>(run(link, {{}, std::nullopt}, &cancel).result));
  EXPECT_TRUE(link.sent.empty());
}

// A socket kept full still lets the search see a cancel and its own time-out.
TEST(FindHost, AFloodedSocketStillSeesTheCancelAndTheTimeOut) {
  {
    test::FloodLink link;
    link.t = T0;
    std::atomic<std::uint8_t> cancel{0};
    link.trigger = [&] { cancel = 1; };
    // The direct address is set, so this search's time-out kind is NoAnswer.
    auto r = run(link, {{addr("192.0.2.1:47777")}, addr("192.0.2.1:47777")}, &cancel);
    EXPECT_TRUE(std::holds_alternative<FindCancelled>(r.result));
    // The cancel must be seen within one receive batch of being raised.
    EXPECT_LE(link.since_trigger(), RECV_BATCH_DATAGRAMS);
  }
  test::FloodLink link;
  link.t = T0;
  link.step_us = 100;
  // The trigger time is the search window itself, so no cancel comes before the time-out.
  link.trigger_at = FIND_WINDOW_US;  // never within the search
  auto r = run(link, {{addr("192.0.2.1:47777")}, addr("192.0.2.1:47777")});
  ASSERT_TRUE(std::holds_alternative<ViewerError>(r.result));
  EXPECT_EQ(std::get<ViewerError>(r.result).kind, ViewerError::Kind::NoAnswer);
  // The search may overrun its window by at most one batch and one flood step.
  EXPECT_LE(link.t, T0 + FIND_WINDOW_US + RECV_BATCH_US + link.step_us);
  // Each batch is shorter than the shortest jitter wait, like the receiver's.
  EXPECT_LT(link.longest_batch_us, MIN_JITTER_WAIT_US);
}

}  // namespace
}  // namespace glw
