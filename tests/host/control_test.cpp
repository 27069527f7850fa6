// The control thread's logic on a recording port and a fake clock: admission checks in order,
// rejects and their limit, replay and forgery, pings and statistics, silence, the bitrate
// target, the key cache, punching and the retry of sender commands the ring could not take,
// also as a real sender applies them.
#include <gtest/gtest.h>

#include <cstdio>

#include "fakes.hpp"
#include "frames.hpp"
#include "support/log_capture.hpp"
#include "host/control.hpp"
#include "wire_peer.hpp"

namespace glw {
namespace {

using test::Bytes;
using test::RecordingPort;
using test::WirePeer;

constexpr std::uint64_t T0 = 1'000'000'000;
constexpr std::uint64_t SEC = 1'000'000;

SocketAddr viewer(int i) { return SocketAddr{IpAddr::v4(127, 0, 0, 1), static_cast<std::uint16_t>(41000 + i), 0}; }

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { make(64); }
  void make(std::size_t ring) {
    shared = std::make_shared<HostShared>(stop, std::make_shared<HostState>(), 20);
    auto [producer, consumer] = ring_pair<SenderCommand>(ring);
    commands = std::make_unique<RingConsumer<SenderCommand>>(std::move(consumer));
    auto [join_producer, join_consumer] = ring_pair<WorkerJoin>(16);
    joins = std::make_unique<RingProducer<WorkerJoin>>(std::move(join_producer));
    control = std::make_unique<Control>(port, keys, shared,
                                        ControlLinks{std::move(producer), nullptr, std::nullopt, std::move(join_consumer), nullptr});
  }
  WirePeer& peer(int i) {
    while (peers.size() <= static_cast<std::size_t>(i))
      peers.push_back(std::make_unique<WirePeer>(token, 1000 + peers.size()));
    return *peers[static_cast<std::size_t>(i)];
  }
  void deliver(Bytes bytes, const SocketAddr& from, std::uint64_t now) { control->on_datagram(bytes, from, now); }
  void send(int i, const Message& m, std::uint64_t now) { deliver(peer(i).sealed(m), viewer(i), now); }
  void join(int i, std::uint64_t now, std::uint32_t wants = HELLO_WANTS_PARITY) {
    send(i, test::good_hello(token, static_cast<std::uint32_t>(500 + i), wants), now);
  }
  Ping ping(std::uint8_t epoch = 1, std::uint32_t echo = 0, std::uint32_t lost = 0, std::uint32_t rtt = 0) {
    Ping p;
    p.epoch = epoch;
    p.pong_datagrams_echo = echo;
    p.datagrams_lost = lost;
    p.round_trip_us = rtt;
    return p;
  }
  std::vector<SenderCommand> drain() {
    std::vector<SenderCommand> out;
    while (auto c = commands->pop()) out.push_back(std::move(*c));
    return out;
  }
  // The one answer sent to `to` since the last call: a Reject, sealed or not.
  struct Answer {
    bool sealed = false;
    std::optional<Reject> reject;
  };
  std::vector<Answer> answers() {
    std::vector<Answer> out;
    for (const auto& s : port.sent) {
      Answer a;
      if (auto o = peer(0).open(s.bytes)) {
        a.sealed = true;
        if (o->message && std::holds_alternative<Reject>(*o->message)) a.reject = std::get<Reject>(*o->message);
      } else if (auto m = test::plain_message(s.bytes); m && std::holds_alternative<Reject>(*m)) {
        a.reject = std::get<Reject>(*m);
      }
      out.push_back(a);
    }
    port.sent.clear();
    return out;
  }

  std::atomic<std::uint8_t> stop{0};
  ShareToken token = test::test_token();
  RoomKeys keys = derive_room_keys(token);
  RecordingPort port;
  std::shared_ptr<HostShared> shared;
  std::unique_ptr<RingConsumer<SenderCommand>> commands;
  std::unique_ptr<RingProducer<WorkerJoin>> joins;
  std::unique_ptr<Control> control;
  std::vector<std::unique_ptr<WirePeer>> peers;
};

TEST_F(ControlTest, HelloChecksComeInOrderEachWithItsOwnAnswer) {
  struct Case {
    const char* name;
    bool other_token, probe, short_hello, no_hevc, small_decoder, capture;
    std::optional<RejectReason> reason;  // none: silence or admission
    bool sealed;
    UnsupportedDetail detail;
    bool admitted;
  } cases[] = {
      {"other token", true, false, false, false, false, true, REJECT_WRONG_ROOM, false, {}, false},
      {"other token before probe", true, true, false, true, true, true, REJECT_WRONG_ROOM, false, {}, false},
      {"probe", false, true, false, false, false, true, REJECT_PROBE_HEARD, true, {}, false},
      {"probe before length", false, true, true, true, true, true, REJECT_PROBE_HEARD, true, {}, false},
      {"short Hello", false, false, true, true, true, true, std::nullopt, false, {}, false},
      {"no HEVC", false, false, false, true, true, true, REJECT_UNSUPPORTED, true, UNSUPPORTED_CODEC, false},
      {"too small a decoder", false, false, false, false, true, true, REJECT_UNSUPPORTED, true, UNSUPPORTED_SIZE, false},
      {"no capture yet: no decode checks", false, false, false, true, true, false, std::nullopt, false, {}, true},
      {"good", false, false, false, false, false, true, std::nullopt, false, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(64);
    port.sent.clear();
    if (c.capture) shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 0});
    Hello h = test::good_hello(c.other_token ? test::test_token(99) : token, 1);
    if (c.probe) h.flags = HELLO_FLAG_PROBE;
    if (c.no_hevc) h.codec_mask = 1;
    if (c.small_decoder) h.max_height = 1000;
    Bytes plain = WirePeer::plain(h);
    if (c.short_hello && !c.probe) plain.resize(1100);
    deliver(peer(0).seal(plain), viewer(0), T0);
    const auto got = answers();
    if (c.reason) {
      ASSERT_EQ(got.size(), 1u);
      ASSERT_TRUE(got[0].reject);
      EXPECT_EQ(got[0].reject->reason, *c.reason);
      EXPECT_EQ(got[0].sealed, c.sealed);
      EXPECT_EQ(got[0].reject->detail, c.detail);
    } else {
      EXPECT_TRUE(got.empty());
    }
    const auto sent = drain();
    EXPECT_EQ(sent.size(), c.admitted ? 1u : 0u);
    if (c.admitted) {
      const auto& add = std::get<SenderCommand::AddViewer>(sent.at(0).what);
      EXPECT_EQ(add.epoch, 1);
      EXPECT_TRUE(add.reset);
      EXPECT_TRUE(add.fec);
      EXPECT_FALSE(add.audio);
      EXPECT_EQ(add.slot, 0u);
      EXPECT_EQ(add.address, viewer(0));
    }
  }
}

TEST_F(ControlTest, ANinthViewerIsFullButAProbeIsStillHeard) {
  for (int i = 0; i < 8; ++i) join(i, T0);
  EXPECT_EQ(drain().size(), 8u);
  port.sent.clear();
  join(8, T0);
  Hello probe = test::good_hello(token, 900);
  probe.flags = HELLO_FLAG_PROBE;
  send(9, probe, T0);
  const auto got = answers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].sealed);
  EXPECT_EQ(got[0].reject->reason, REJECT_FULL);
  EXPECT_EQ(got[0].reject->detail, UnsupportedDetail{1});
  EXPECT_EQ(got[0].reject->retry_ms, 2000);
  EXPECT_EQ(got[0].reject->version, PROTOCOL_VERSION);
  EXPECT_EQ(got[1].reject->reason, REJECT_PROBE_HEARD);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ControlTest, TheSameJoinFromAnotherAddressIsIgnoredWhileJoining) {
  send(0, test::good_hello(token, 77), T0);
  deliver(peer(0).sealed(test::good_hello(token, 77)), viewer(5), T0);
  EXPECT_EQ(drain().size(), 1u);
  EXPECT_TRUE(port.sent.empty());
}

TEST_F(ControlTest, PingsAndRequestsFromStrangers) {
  send(0, ping(), T0);
  send(0, RecoveryRequest{}, T0);
  const auto got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].reject->reason, REJECT_NOT_JOINED);
  EXPECT_TRUE(got[0].sealed);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ControlTest, TheFirstPingActivatesAndAsksForAKeyframe) {
  join(0, T0);
  drain();
  send(0, ping(2), T0 + 10);  // another epoch: answered, nothing else
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SenderCommand::Pong>(sent[0].what));
  EXPECT_FALSE(control->slots()[0]->active);
  EXPECT_FALSE(control->slots()[0]->baseline);
  EXPECT_FALSE(shared->idr_request.load());

  Ping p = ping(1, 0, 0, 2'500'000);
  p.send_time = 4242;
  send(0, p, T0 + 20);
  sent = drain();
  ASSERT_EQ(sent.size(), 2u);
  const auto& pong = std::get<SenderCommand::Pong>(sent[0].what);
  EXPECT_EQ(pong.ping_time, 4242u);
  EXPECT_EQ(pong.received_us, T0 + 20);
  EXPECT_TRUE(std::holds_alternative<SenderCommand::Activate>(sent[1].what));
  EXPECT_TRUE(control->slots()[0]->active);
  EXPECT_EQ(control->slots()[0]->round_trip_us, 1'000'000u);  // capped
  EXPECT_TRUE(shared->idr_request.load());
}

TEST_F(ControlTest, PingCountersFeedTheWindowsAndTheRows) {
  join(0, T0);
  send(0, ping(1, 100, 5), T0);  // the baseline
  send(0, ping(1, 1100, 15), T0);  // 1000 more, 10 lost
  send(0, ping(1, 1050, 99), T0);  // older count: nothing changes
  send(0, ping(1, 3100, 11), T0);  // 1000 more; the lost count fell back to 1 below the last
  const auto& slot = *control->slots()[0];
  EXPECT_EQ(slot.epoch_loss.datagrams, 3000u);
  EXPECT_EQ(slot.epoch_loss.lost, 6);  // 11 - 5 since the baseline: the fall took back part of the rise
  EXPECT_EQ(control->build_viewer_rows().at(0).loss_per_mille, 2u);
  control->housekeeping(T0);
  const auto history = shared->state->copy_stats_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].worst_loss_per_mille, 2u);
  EXPECT_EQ(history[0].viewers, 1u);
  EXPECT_EQ(history[0].send_rate_kbps, 0u);  // the first tick has no rate
  EXPECT_FALSE(history[0].worst_round_trip_us);
}

// A viewer's lost count overshoots while datagrams that the Pong overtook are still on their way,
// and falls back when they arrive. On a steady 1 % link every figure the host shows stays at 1 %,
// however long the share runs: a fall takes back the rise before it, and nothing counts twice.
TEST_F(ControlTest, ALostCountThatFallsBackAndRisesAgainCountsEachLossOnce) {
  test::LogCapture log(LogLevel::Info);
  const std::uint64_t start = T0 + 2000 * SEC;  // windows of its own, apart from other tests
  join(0, start);
  std::uint32_t sent = 0, lost = 0;
  send(0, ping(1, sent, lost), start);  // the baseline
  control->housekeeping(start);
  // Ten reports a second, 100 datagrams and one loss between two of them; some reports also
  // count datagrams still in flight as lost. The first report of each second has none, so that
  // each second's and each ten seconds' window holds exactly its own losses.
  constexpr std::uint32_t IN_FLIGHT[10] = {0, 4, 0, 7, 2, 0, 9, 9, 3, 0};
  constexpr int SECONDS = 60;
  for (int second = 0; second < SECONDS; ++second) {
    for (int k = 0; k < 10; ++k) {
      const std::uint64_t now = start + static_cast<std::uint64_t>(second) * SEC + static_cast<std::uint64_t>(k + 1) * SEC / 10;
      sent += 100;
      lost += 1;
      send(0, ping(1, sent, lost + IN_FLIGHT[(k + 1) % 10]), now);
      control->housekeeping(now);
    }
  }
  EXPECT_EQ(control->build_viewer_rows().at(0).loss_per_mille, 10u);
  const auto history = shared->state->copy_stats_history();
  std::size_t seconds_seen = 0;
  for (const auto& s : history) {
    if (!s.worst_loss_per_mille) continue;
    ++seconds_seen;
    EXPECT_EQ(*s.worst_loss_per_mille, 10u);
  }
  EXPECT_GE(seconds_seen, 50u);
  std::size_t lines = 0;
  for (const auto& line : log.lines()) {
    if (line.text.find("viewer 127.0.0.1:41000: loss") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.text.find(": loss 1.0% of 10000 datagrams,"), std::string::npos) << line.text;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(SECONDS / 10));
}

TEST_F(ControlTest, TheTickComputesTheSendRateOncePerSecond) {
  control->housekeeping(T0);
  shared->bytes_sent.store(125'000);
  control->housekeeping(T0 + SEC - 1);  // not yet
  EXPECT_EQ(shared->state->copy_stats_history().size(), 1u);
  control->housekeeping(T0 + SEC);
  const auto history = shared->state->copy_stats_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].send_rate_kbps, 1000u);
}

TEST_F(ControlTest, ASilentViewerIsDroppedAfterFiveSeconds) {
  join(0, T0);
  join(1, T0);
  drain();
  send(1, ping(), T0 + 3 * SEC);
  drain();
  control->housekeeping(T0 + 5 * SEC - 1);
  EXPECT_TRUE(drain().empty());
  control->housekeeping(T0 + 5 * SEC);
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  const auto& remove = std::get<SenderCommand::Remove>(sent[0].what);
  EXPECT_EQ(remove.address, viewer(0));
  EXPECT_FALSE(remove.bye);
  EXPECT_FALSE(control->slots()[0]);
  EXPECT_TRUE(control->slots()[1]);
}

TEST_F(ControlTest, TheBitrateTargetFollowsTheActiveViewersCaps) {
  shared->base_kbps.store(10000);
  control->housekeeping(T0);
  EXPECT_EQ(shared->target_kbps.load(), 10000u);
  for (int i : {0, 1}) {
    Hello h = test::good_hello(token, static_cast<std::uint32_t>(i + 1));
    h.bitrate_cap_kbps = i == 0 ? 1500 : 8000;
    send(i, h, T0);
  }
  EXPECT_EQ(shared->target_kbps.load(), 10000u);  // joining viewers do not count yet
  send(0, ping(), T0);
  send(1, ping(), T0);
  EXPECT_EQ(shared->target_kbps.load(), 2000u);
  send(0, Bye{BYE_LEAVE, {}}, T0);
  EXPECT_EQ(shared->target_kbps.load(), 8000u);
}

TEST_F(ControlTest, RejectsAreLimitedToTwentyPerSecond) {
  for (int i = 0; i < 25; ++i) send(0, ping(), T0 + static_cast<std::uint64_t>(i));
  EXPECT_EQ(answers().size(), 20u);
  send(0, ping(), T0 + SEC);
  EXPECT_EQ(answers().size(), 1u);
}

TEST_F(ControlTest, ReplayedAndForgedDatagramsAreNeverActedOn) {
  const Bytes hello = peer(0).sealed(test::good_hello(token, 1));
  deliver(hello, viewer(0), T0);
  deliver(hello, viewer(0), T0 + 1);  // replayed Hello
  EXPECT_EQ(drain().size(), 1u);
  send(0, ping(), T0);
  drain();
  shared->idr_request.store(false);
  RecoveryRequest request;
  request.epoch = 1;
  request.newest_frame = 5;
  const Bytes asked = peer(0).sealed(request);
  deliver(asked, viewer(0), T0 + 2 * SEC);
  EXPECT_TRUE(shared->idr_request.exchange(false));
  EXPECT_EQ(control->slots()[0]->limiter.total, 2u);
  deliver(asked, viewer(0), T0 + 4 * SEC);  // replayed request: not counted, no keyframe
  EXPECT_FALSE(shared->idr_request.load());
  EXPECT_EQ(control->slots()[0]->limiter.total, 2u);

  Bytes forged = peer(0).sealed(request);
  forged.back() ^= 1;  // a flipped tag bit
  port.sent.clear();
  deliver(forged, viewer(0), T0 + 4 * SEC);
  EXPECT_FALSE(shared->idr_request.load());
  EXPECT_EQ(control->slots()[0]->limiter.total, 2u);
  const auto got = answers();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].sealed);
  EXPECT_EQ(got[0].reject->reason, REJECT_DOES_NOT_OPEN);
  // A forged datagram does not move the replay window either: the next real one still counts.
  deliver(peer(0).sealed(request), viewer(0), T0 + 4 * SEC);
  EXPECT_EQ(control->slots()[0]->limiter.total, 3u);
}

TEST_F(ControlTest, ACounterTooFarBelowTheHighestIsDropped) {
  join(0, T0);
  drain();
  peer(0).set_counter(2000);
  send(0, ping(), T0);
  peer(0).set_counter(2000 - 1024);
  send(0, ping(), T0);
  peer(0).set_counter(2000 - 1023);
  send(0, ping(), T0);
  auto sent = drain();
  std::size_t pongs = 0;
  for (const auto& c : sent) pongs += std::holds_alternative<SenderCommand::Pong>(c.what) ? 1 : 0;
  EXPECT_EQ(pongs, 2u);
}

TEST_F(ControlTest, TheKeyCacheDropsTheLeastRecentlyUsed) {
  for (int i = 0; i < 16; ++i) send(i, ping(), T0 + static_cast<std::uint64_t>(i));
  send(0, ping(), T0 + 100);  // the first is used again
  send(16, ping(), T0 + 200);
  ASSERT_EQ(control->key_cache().size(), 16u);
  std::set<std::uint64_t> ids;
  for (const auto& e : control->key_cache()) ids.insert(e.instance_id);
  EXPECT_TRUE(ids.contains(peer(0).instance_id()));
  EXPECT_FALSE(ids.contains(peer(1).instance_id()));
  EXPECT_TRUE(ids.contains(peer(16).instance_id()));
}

TEST_F(ControlTest, ARecordedHelloReplayedAfterItsKeyWasEvictedGetsNoConfig) {
  const Bytes hello = peer(0).sealed(test::good_hello(token, 1));
  const Bytes pinged = peer(0).sealed(ping());
  deliver(hello, viewer(0), T0);
  deliver(pinged, viewer(0), T0);
  send(0, Bye{}, T0);
  drain();
  for (int i = 1; i <= 16; ++i) send(i, ping(), T0 + static_cast<std::uint64_t>(i));  // pushes peer 0's key out
  for (const auto& e : control->key_cache()) ASSERT_NE(e.instance_id, peer(0).instance_id());
  deliver(hello, viewer(30), T0 + SEC);  // replayed from an address that never asked
  deliver(pinged, viewer(30), T0 + SEC);
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(control->slots()[0].has_value());
  // The real viewer's next datagrams still count.
  send(0, test::good_hello(token, 2), T0 + 2 * SEC);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(ControlTest, PunchesGoEveryTwoHundredMillisecondsForTenSeconds) {
  WorkerJoin j;
  j.viewer_id = peer(3).instance_id();
  j.candidates[0] = viewer(3);
  j.candidates[2] = viewer(4);
  EXPECT_FALSE(joins->push(j));
  EXPECT_EQ(control->poll_timeout(T0).count(), 250);
  control->housekeeping(T0);
  ASSERT_EQ(port.sent.size(), 2u);  // the first round in the turn it arrives
  const auto punch = peer(0).open(port.sent[0].bytes);
  ASSERT_TRUE(punch && punch->message);
  EXPECT_TRUE(std::holds_alternative<Punch>(*punch->message));
  EXPECT_EQ(punch->header.selector, 1);
  EXPECT_EQ(port.sent[1].to, viewer(4));
  EXPECT_EQ(control->poll_timeout(T0 + 50'000).count(), 150);
  EXPECT_EQ(control->poll_timeout(T0 + 199'500).count(), 1);
  std::size_t rounds = 1;
  for (std::uint64_t t = T0 + 1000; t <= T0 + 11 * SEC; t += 1000) {
    const std::size_t before = port.sent.size();
    control->housekeeping(t);
    if (port.sent.size() > before) {
      ++rounds;
      EXPECT_LT(t, T0 + 10 * SEC);
    }
  }
  EXPECT_EQ(rounds, 50u);
  EXPECT_TRUE(control->punches().empty());
}

TEST_F(ControlTest, ASealedDatagramOfThePunchedViewerEndsItsPunching) {
  WorkerJoin j;
  j.viewer_id = peer(0).instance_id();
  j.candidates[0] = viewer(0);
  EXPECT_FALSE(joins->push(j));
  control->housekeeping(T0);
  EXPECT_EQ(control->punches().size(), 1u);
  join(0, T0);
  EXPECT_TRUE(control->punches().empty());
}

TEST_F(ControlTest, CommandsTheFullRingCouldNotTakeAreKeptAndSentInOrder) {
  make(2);
  join(0, T0);
  join(1, T0);
  join(2, T0);  // the ring is full: kept
  send(0, ping(), T0);  // behind it, in order
  EXPECT_EQ(control->pending_commands(), 3u);
  auto sent = drain();
  ASSERT_EQ(sent.size(), 2u);
  control->housekeeping(T0);
  sent = drain();
  control->housekeeping(T0);
  for (auto& c : drain()) sent.push_back(std::move(c));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(std::get<SenderCommand::AddViewer>(sent[0].what).address, viewer(2));
  EXPECT_TRUE(std::holds_alternative<SenderCommand::Pong>(sent[1].what));
  EXPECT_TRUE(std::holds_alternative<SenderCommand::Activate>(sent[2].what));
  EXPECT_EQ(control->pending_commands(), 0u);
}

TEST_F(ControlTest, APingFloodLeavesThePendingCommandsBoundedAndTheStreamGoing) {
  make(4);
  join(0, T0);
  send(0, ping(), T0);  // AddViewer, Pong, Activate
  join(1, T0);          // fills the ring
  for (std::uint32_t i = 0; i < 20'000; ++i) send(0, ping(1, i), T0 + i);
  std::printf("pending sender commands after 20000 Pings: %zu\n", control->pending_commands());
  EXPECT_LE(control->pending_commands(), 3 * MAX_VIEWERS);
  // What must not be lost still arrives, in order, and the flood's viewer is answered again.
  std::vector<SenderCommand> sent;
  for (int turn = 0; turn < 8; ++turn) {
    for (auto& c : drain()) sent.push_back(std::move(c));
    control->housekeeping(T0 + 20'000);
  }
  std::size_t adds = 0;
  for (const auto& c : sent) adds += std::holds_alternative<SenderCommand::AddViewer>(c.what) ? 1 : 0;
  EXPECT_EQ(adds, 2u);
  EXPECT_EQ(control->pending_commands(), 0u);
  send(0, ping(1, 30'000), T0 + 30'000);
  const auto after = drain();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<SenderCommand::Pong>(after[0].what));
  EXPECT_TRUE(control->slots()[0]->active);
}

TEST_F(ControlTest, AForeignHelloFloodBarelyGrowsTheLogAndARealJoinIsStillLogged) {
  test::LogCapture log(LogLevel::Info);
  const std::uint64_t start = T0 + 1000 * SEC;  // windows of its own, apart from other tests
  Bytes foreign = WirePeer::plain(test::good_hello(test::test_token(7), 1));
  foreign[2] = 1;  // another protocol, another room
  constexpr std::uint64_t EVERY_US = 500;  // 2000 a second for 10 s
  for (std::uint64_t t = 0; t < 10 * SEC; t += EVERY_US) {
    deliver(foreign, SocketAddr{IpAddr::v4(127, 0, 0, 2), static_cast<std::uint16_t>(1024 + t / EVERY_US % 60000), 0},
            start + t);
    if (t == 5 * SEC) join(0, start + t);
  }
  std::size_t bytes = 0;
  for (const auto& line : log.lines()) bytes += line.text.size() + 40;  // with the writer's time and thread columns
  std::printf("log growth over 10 s of foreign Hellos: %zu bytes\n", bytes);
  EXPECT_LE(bytes, 4096u);
  EXPECT_EQ(log.count(LogLevel::Info, "viewer 127.0.0.1:41000 joining"), 1u);
  EXPECT_GE(log.count(LogLevel::Info, "more since the last line"), 9u);
}

TEST_F(ControlTest, AViewerTakingAFreedSlotBeforeTheSenderHeardOfItIsNotJudgedByTheLastFirstFrame) {
  struct Case {
    const char* name;
    bool by_size;  // the slot is emptied by the size check instead of a Bye
  } cases[] = {{"Bye", false}, {"size check", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(64);
    join(0, T0);
    send(0, ping(), T0);
    // The sender sent A's first frame, an IDR, just now.
    shared->last_idr.store(pack_last_idr(50, T0 + SEC));
    shared->first_frame[0].store(pack_first_frame(1, 50));
    if (c.by_size) {
      Hello small = test::good_hello(token, 500);
      small.max_height = 720;
      send(0, small, T0 + SEC);
      shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 0});
      control->housekeeping(T0 + SEC);
      shared->publish_capture_info(CaptureInfo{});
    } else {
      send(0, Bye{}, T0 + SEC);
    }
    ASSERT_FALSE(control->slots()[0].has_value());
    drain();  // the sender has not applied the removal yet: it would clear the word itself
    shared->idr_request.store(false);
    join(1, T0 + SEC + 10);  // B takes slot 0
    send(1, ping(), T0 + SEC + 20);
    ASSERT_TRUE(control->slots()[0] && control->slots()[0]->active);
    EXPECT_TRUE(shared->idr_request.load());  // B's first keyframe is its own
  }
}

TEST_F(ControlTest, AViewerThatCannotDecodeANewSizeIsSentAwayWithABye) {
  join(0, T0);
  Hello small = test::good_hello(token, 9);
  small.max_width = 1280;
  small.max_height = 720;
  send(1, small, T0);
  drain();
  shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 1});
  control->housekeeping(T0);
  const auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  const auto& remove = std::get<SenderCommand::Remove>(sent[0].what);
  EXPECT_EQ(remove.address, viewer(1));
  EXPECT_TRUE(remove.bye);
  EXPECT_EQ(remove.reason, BYE_UNSUPPORTED);
  EXPECT_EQ(remove.detail, UNSUPPORTED_SIZE);
}

TEST_F(ControlTest, AHelloASecondAfterActivationStartsANewEpoch) {
  join(0, T0);
  send(0, ping(), T0);
  drain();
  join(0, T0 + SEC - 1);  // too soon: the same epoch
  auto sent = drain();
  EXPECT_EQ(std::get<SenderCommand::AddViewer>(sent.at(0).what).epoch, 1);
  EXPECT_FALSE(std::get<SenderCommand::AddViewer>(sent.at(0).what).reset);
  join(0, T0 + SEC);
  sent = drain();
  EXPECT_EQ(std::get<SenderCommand::AddViewer>(sent.at(0).what).epoch, 2);
  EXPECT_FALSE(control->slots()[0]->active);
  Hello other = test::good_hello(token, 4444);  // another join id: the slot starts over
  send(0, other, T0 + 2 * SEC);
  sent = drain();
  EXPECT_EQ(std::get<SenderCommand::AddViewer>(sent.at(0).what).epoch, 1);
  EXPECT_TRUE(std::get<SenderCommand::AddViewer>(sent.at(0).what).reset);
}

TEST_F(ControlTest, ForeignVersionsAndUnsealedHellos) {
  Bytes foreign = WirePeer::plain(test::good_hello(token, 1));
  foreign[2] = 3;  // protocol 3 with our token
  deliver(foreign, viewer(0), T0);
  Bytes stranger = WirePeer::plain(test::good_hello(test::test_token(1), 1));
  stranger[2] = 1;
  deliver(stranger, viewer(0), T0);
  deliver(WirePeer::plain(test::good_hello(test::test_token(1), 1)), viewer(0), T0);  // plain, other room
  deliver(WirePeer::plain(test::good_hello(token, 1)), viewer(0), T0);                 // plain, ours: ignored
  const auto got = answers();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].reject->reason, REJECT_VERSION);
  EXPECT_EQ(got[1].reject->reason, REJECT_WRONG_ROOM);
  EXPECT_EQ(got[2].reject->reason, REJECT_WRONG_ROOM);
  for (const auto& a : got) EXPECT_FALSE(a.sealed);
  EXPECT_TRUE(drain().empty());
}

TEST_F(ControlTest, ABitrateCappedViewerJoiningAndLeavingBarelyGrowsTheLog) {
  test::LogCapture log(LogLevel::Info);
  const std::uint64_t start = T0 + 2000 * SEC;  // windows of its own, apart from other tests
  shared->base_kbps.store(10000);
  control->housekeeping(start);
  Hello capped = test::good_hello(token, 77);
  capped.bitrate_cap_kbps = 3000;
  constexpr std::uint64_t EVERY_US = 2500;  // 400 cycles within one second: 800 changes of the target
  for (std::uint64_t i = 0; i < 400; ++i) {
    const std::uint64_t now = start + i * EVERY_US;
    capped.join_id = static_cast<std::uint32_t>(1000 + i);
    send(0, capped, now);
    send(0, ping(), now);  // active: the target drops to the cap
    send(0, Bye{}, now);   // gone: back to the host's setting
    drain();
  }
  const std::size_t lines = log.count(LogLevel::Info, "bitrate target");
  std::printf("bitrate target lines for 400 join/leave cycles: %zu\n", lines);
  EXPECT_LE(lines, 2 * MAX_VIEWERS);
  ASSERT_GE(lines, 1u);
  EXPECT_EQ(log.lines().front().text, "bitrate target 10000 kbps (host setting 10000)");
  EXPECT_EQ(shared->target_kbps.load(), 10000u);
}

// Control feeding a real sender through the command ring, as the two threads do.
class ControlToSenderTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    sender = Sender::create(sender_port, keys, shared, clock);
  }
  void remake(std::size_t ring) {
    make(ring);
    sender = Sender::create(sender_port, keys, shared, clock);
  }
  // What the ring holds goes to the sender; what waits behind it follows, turn by turn.
  void sender_catches_up(std::uint64_t now) {
    for (int turn = 0; turn < 100'000; ++turn) {
      for (auto& c : drain()) sender->apply(c);
      if (control->pending_commands() == 0) return;
      control->housekeeping(now);
    }
    ADD_FAILURE() << "the waiting commands never reached the sender";
  }
  std::size_t video_to(const SocketAddr& to) {
    std::size_t n = 0;
    for (const auto& s : sender_port.sent)
      if (s.to == to)
        if (auto o = peer(0).open(s.bytes); o && o->video) ++n;
    return n;
  }

  test::RecordingPort sender_port;
  test::FakeClock clock{T0};
  std::unique_ptr<Sender> sender;
};

TEST_F(ControlToSenderTest, AViewerThatTimesOutAndRejoinsWhileTheRingIsFullGetsVideo) {
  remake(4);
  join(0, T0);
  send(0, ping(), T0);
  sender_catches_up(T0);
  ASSERT_EQ(sender->targets().size(), 1u);
  join(1, T0 + SEC);
  send(1, ping(), T0 + SEC);
  join(2, T0 + SEC);  // the ring is full from here on
  control->housekeeping(T0 + 5 * SEC);  // viewer 0 was silent for 5 s: dropped
  ASSERT_FALSE(control->slots()[0].has_value());
  // It comes back while its removal still waits: a Hello, its Ping, and another Hello because
  // no Config has reached it yet.
  join(0, T0 + 5 * SEC + 100);
  send(0, ping(), T0 + 5 * SEC + 200);
  join(0, T0 + 5 * SEC + 300'000);
  ASSERT_TRUE(control->slots()[0] && control->slots()[0]->active);
  sender_catches_up(T0 + 5 * SEC + 300'000);
  auto frame = test::make_frame(40, 5000, true);
  sender->send_frame(frame);
  EXPECT_GT(video_to(viewer(0)), 0u);
  EXPECT_GT(video_to(viewer(1)), 0u);
}

// A viewer whose decoder is too small for a new capture size is sent away with a Bye even when
// the sender never heard of it: its add still waited behind the full ring.
TEST_F(ControlToSenderTest, AViewerSentAwayBeforeTheSenderHeardOfItStillGetsItsBye) {
  remake(2);
  join(0, T0);
  send(0, ping(), T0);  // the ring is full: the activation waits
  Hello small = test::good_hello(token, 9);
  small.max_width = 1280;
  small.max_height = 720;
  send(1, small, T0);  // its add waits too
  ASSERT_EQ(control->pending_commands(), 2u);
  shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 1});
  control->housekeeping(T0);
  ASSERT_FALSE(control->slots()[1].has_value());
  sender_catches_up(T0);
  std::vector<Bye> byes;
  for (const auto& s : sender_port.sent)
    if (auto o = peer(0).open(s.bytes); s.to == viewer(1) && o && o->message && std::holds_alternative<Bye>(*o->message))
      byes.push_back(std::get<Bye>(*o->message));
  EXPECT_EQ(byes, (std::vector<Bye>(2, Bye{BYE_UNSUPPORTED, UNSUPPORTED_SIZE})));
  ASSERT_EQ(sender->targets().size(), 1u);
  EXPECT_EQ(sender->targets()[0].address, viewer(0));
}

TEST_F(ControlToSenderTest, JoinsAndLeavesFromFreshPortsWithTheRingFullLeaveABoundedListAndNoTarget) {
  remake(4);
  join(0, T0);
  send(0, ping(), T0);
  join(1, T0);  // the sender hears of viewers 0 and 1; the ring is full
  WirePeer& holder = peer(5);
  std::size_t most = 0;
  const auto from_holder = [&](const Message& m, const SocketAddr& from, std::uint64_t now) {
    deliver(holder.sealed(m), from, now);
    most = std::max(most, control->pending_commands());
  };
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const SocketAddr from{IpAddr::v4(127, 0, 0, 3), static_cast<std::uint16_t>(20000 + i), 0};
    const std::uint64_t now = T0 + 100 * i;
    from_holder(test::good_hello(token, 9000 + i), from, now);
    if (i % 2 == 0) from_holder(ping(), from, now);
    from_holder(Bye{}, from, now);
    if (i == 2500) {  // the viewers the sender was told of leave too
      send(0, Bye{}, now);
      send(1, Bye{}, now);
    }
  }
  std::printf("most sender commands waiting over 5000 join/leave cycles: %zu\n", most);
  EXPECT_LE(most, MAX_VIEWERS);
  sender_catches_up(T0 + SEC);
  EXPECT_TRUE(sender->targets().empty());
}

}  // namespace
}  // namespace glw
