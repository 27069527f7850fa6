/*
 * Drives the receiver core through a test harness that owns a simulated clock, feeds it video
 * datagrams, audio datagrams and host messages, and records what it sends and what lands on the
 * decode and audio rings. The last three tests run the real receiver thread against a flooding
 * link. Most tests build the harness (which runs the start), call decoded() to drain the start's
 * size marker, then feed input. They advance the clock and call tick so deadlines fire, and
 * finally inspect sent messages, counters and the shared stream state. Table-driven tests build a
 * fresh harness per row so no state carries over.
 */
#include <gtest/gtest.h>

#include "flood_link.hpp"
#include "receiver_harness.hpp"
#include "viewer/receiver_thread.hpp"

namespace glw {
namespace {

using test::FrameShape;
using test::MARKER;
using test::ReceiverHarness;
using test::stream_config;

// Constructing the harness runs the start: one size marker with the config's 1280x720 goes on the
// decode ring, the decoder is unparked once, and a Ping carries epoch 1.
TEST(Receiver, StartIsANewGenerationAndEpoch) {
  ReceiverHarness h;
  ASSERT_TRUE(h.core);
  auto entries = h.decoded();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_size_marker());
  EXPECT_EQ(entries[0].marker_width(), 1280u);
  EXPECT_EQ(entries[0].marker_height(), 720u);
  EXPECT_EQ(h.unparks, 1);
  // A Ping at once; the reason-4 request is pending and first goes out 200 ms later.
  ASSERT_EQ(h.sent<Ping>().size(), 1u);
  EXPECT_EQ(h.sent<Ping>()[0].epoch, 1);
  EXPECT_TRUE(h.core->recovery_pending());
  EXPECT_EQ(h.core->recovery_reason(), RECOVER_RESTART);
  EXPECT_TRUE(h.sent<RecoveryRequest>().empty());
  // 199,999 µs is one short of the 200 ms delay, so this tick sends nothing; the next microsecond
  // reaches it, so the delay is inclusive.
  h.advance(199'999);
  h.tick();
  EXPECT_TRUE(h.sent<RecoveryRequest>().empty());
  h.advance(1);
  h.tick();
  ASSERT_EQ(h.sent<RecoveryRequest>().size(), 1u);
  const auto r = h.sent<RecoveryRequest>()[0];
  EXPECT_EQ(r.reason, 4);
  // At the start nothing about the stream is known, so both flags are set.
  EXPECT_EQ(r.flags, RECOVERY_FLAG_KEYFRAME | RECOVERY_FLAG_NOTHING_KNOWN);
  EXPECT_EQ(r.epoch, 1);
  EXPECT_EQ(h.stream->notice.load(), static_cast<std::uint8_t>(Notice::Recovering));
}

TEST(Receiver, AnUndecodableFirstConfigEndsTheStart) {
  auto config = stream_config();
  // A width of 8192 makes the first Config one the harness decoder cannot take, so the start fails
  // and no core is left to run.
  config.max_width = 8192;
  ReceiverHarness h(config);
  ASSERT_TRUE(h.start_error.has_value());
  EXPECT_EQ(fmt_viewer_error(*h.start_error), "this GPU cannot decode the stream: UnsupportedDetail(4)");
}

TEST(Receiver, ConfigGenerationsAndEpochs) {
  struct Case {
    const char* name;
    std::uint8_t generation, epoch;
    bool marker, ping, reset;
  };
  // Each row starts from generation 5, epoch 1 with two frames fed, then receives this Config.
  // Only a newer generation puts a size marker on the ring. Any newer generation or epoch pings,
  // sets recovery pending, forgets the newest frame and needs a keyframe. Only a new epoch zeroes
  // the counters. Generations compare as a signed byte difference, so 4 and 133 both count as
  // older and change nothing.
  const Case cases[] = {
      {"same", 5, 1, false, false, false},
      {"new generation", 6, 1, true, true, false},
      {"new epoch only", 5, 2, false, true, true},
      {"both", 6, 2, true, true, true},
      {"older generation", 4, 2, false, false, false},
      {"older across the wrap", 133, 1, false, false, false},  // 133 - 5 = -128 as a signed byte
  };
  for (const auto& c : cases) {
    ReceiverHarness h(stream_config(5, 1));
    ASSERT_TRUE(h.core) << c.name;
    // Drains the start marker so that decoded_frames below shows only what the new Config adds.
    h.decoded();
    h.frame({.frame = 1, .generation = 5});
    h.advance(1000);
    h.frame({.frame = 2, .generation = 5, .keyframe = false});
    ASSERT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{1, 2})) << c.name;
    ASSERT_EQ(h.core->counters().fed, 2u);
    // Cleared so that the Ping count and unpark count reflect only the Config under test.
    h.clear_sent();
    h.unparks = 0;
    // An empty result means the watch goes on.
    EXPECT_FALSE(h.message(Message{stream_config(c.generation, c.epoch)}).has_value()) << c.name;
    const auto entries = h.decoded_frames();
    EXPECT_EQ(entries == std::vector<std::uint32_t>{MARKER}, c.marker) << c.name;
    EXPECT_EQ(h.sent<Ping>().size(), c.ping ? 1u : 0u) << c.name;
    EXPECT_EQ(h.core->recovery_pending(), c.ping) << c.name;
    // A new epoch starts the report counters again.
    EXPECT_EQ(h.core->counters().fed, c.reset ? 0u : 2u) << c.name;
    if (c.ping) {
      EXPECT_EQ(h.sent<Ping>()[0].epoch, c.epoch) << c.name;
      EXPECT_FALSE(h.core->newest_frame().has_value());
      EXPECT_TRUE(h.core->keyframe_needed());
    }
  }
}

// With no room left on the ring for the new generation's marker, the Config ends the watch with an
// error instead of going on.
TEST(Receiver, AFullDecodeRingAtANewGenerationEndsTheWatch) {
  ReceiverHarness h;
  for (std::uint32_t f = 1; f <= 4; ++f) h.frame({.frame = f, .keyframe = true});
  ASSERT_EQ(h.core->counters().fed, 4u);  // the marker and four frames fill the ring
  // The outer optional holds whether the watch ends; the inner expected is empty when it ends in
  // error.
  auto end = h.message(Message{stream_config(2)});
  ASSERT_TRUE(end.has_value());
  ASSERT_FALSE(end->has_value());
  EXPECT_EQ(fmt_viewer_error(end->error()), "the decode queue is full at a new generation");
}

// Frames of generation 2 arrive before generation 2's Config, so they are parked, not decoded.
// Once the Config comes, its marker and then the parked frames go out in order. Frame 7 is a
// keyframe, so no recovery is left pending.
TEST(Receiver, FramesOfANewerGenerationWaitForTheirConfig) {
  ReceiverHarness h;
  h.frame({.frame = 1, .generation = 1});
  EXPECT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{MARKER, 1}));
  h.frame({.frame = 7, .generation = 2});
  h.advance(1000);
  h.frame({.frame = 8, .generation = 2, .keyframe = false});
  EXPECT_EQ(h.core->parked(), 2u);
  EXPECT_TRUE(h.decoded().empty());
  // 40 ms is below the 50 ms limit tested further down, so both parked frames survive the tick.
  h.advance(40'000);
  EXPECT_FALSE(h.tick().has_value());
  EXPECT_EQ(h.core->parked(), 2u);
  h.message(Message{stream_config(2)});
  EXPECT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{MARKER, 7, 8}));
  EXPECT_EQ(h.core->parked(), 0u);
  EXPECT_FALSE(h.core->recovery_pending());
}

TEST(Receiver, AConfigChangingOnlyTheFrameRateKeepsTheReassemblyAndDeliversParkedFrames) {
  struct Case {
    const char* name;
    std::uint16_t frame_rate_centi;
    std::uint32_t max_frame_bytes;
  };
  // The buffer size should change only when max_frame_bytes differs from the 65536 the default
  // config uses. The jitter wait follows the new rate: 100,000,000 / frame_rate_centi is the frame
  // period in µs, e.g. 3000 (30.00 fps) gives 33,333.
  const Case cases[] = {{"frame rate only", 3000, 65536}, {"larger frames", 6000, 131072}, {"both", 2500, 131072}};
  for (const auto& c : cases) {
    ReceiverHarness h;
    h.frame({.frame = 1, .generation = 1});
    ASSERT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{MARKER, 1})) << c.name;
    const std::size_t buffer_size = h.core->reassembler().buffer_size();
    h.frame({.frame = 7, .generation = 2});  // the new generation's keyframe, before its Config
    h.advance(1000);
    h.frame({.frame = 8, .generation = 2, .keyframe = false});
    ASSERT_EQ(h.core->parked(), 2u) << c.name;
    Config next = stream_config(2);
    next.frame_rate_centi = c.frame_rate_centi;
    next.max_frame_bytes = c.max_frame_bytes;
    EXPECT_FALSE(h.message(Message{next}).has_value()) << c.name;
    EXPECT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{MARKER, 7, 8})) << c.name;
    // The reassembly was kept, so the parked keyframe still counts and no new keyframe is wanted.
    EXPECT_FALSE(h.core->keyframe_needed()) << c.name;
    EXPECT_EQ(h.core->reassembler().buffer_size() == buffer_size, c.max_frame_bytes == 65536) << c.name;
    EXPECT_EQ(h.core->reassembler().jitter_wait(), jitter_wait_for_period(100'000'000 / c.frame_rate_centi))
        << c.name;
  }
}

TEST(Receiver, ParkedFramesAreGivenUpAfterFiftyMilliseconds) {
  ReceiverHarness h;
  h.decoded();
  // The start's pending request must go out and be answered by a keyframe first. Otherwise
  // recovery would already be pending when the parked frame is given up.
  h.advance(300'000);
  h.tick();  // the start's request went out; deliver a keyframe to clear it
  h.frame({.frame = 1});
  ASSERT_FALSE(h.core->recovery_pending());
  h.clear_sent();
  h.frame({.frame = 9, .generation = 2});
  EXPECT_EQ(h.core->parked(), 1u);
  EXPECT_EQ(h.core->next_deadline(h.now()), h.now() + 30'000);  // the early report comes first
  // At exactly 50 ms the frame is still parked, and 1 µs later it is dropped, so the limit is
  // strictly exceeded. Giving up sends a reason-1 request and a Hello and leaves a keyframe
  // needed.
  h.advance(50'000);
  h.tick();
  EXPECT_EQ(h.core->parked(), 1u);
  h.advance(1);
  h.tick();
  EXPECT_EQ(h.core->parked(), 0u);
  ASSERT_EQ(h.sent<RecoveryRequest>().size(), 1u);
  EXPECT_EQ(h.sent<RecoveryRequest>()[0].reason, 1);
  EXPECT_EQ(h.sent<Hello>().size(), 1u);
  EXPECT_TRUE(h.core->keyframe_needed());
}

// Each step feeds one frame, dropping the datagram indices in skip, then moves the clock 1 ms. A
// follower before any keyframe is dropped without a request. Frame 3 with reference 1 needs frame
// 2, which never came, so it is dropped and one request goes out. With reference 2 it needs
// delivered frame 1 and passes.
TEST(Receiver, DeliveryRules) {
  struct Step {
    FrameShape frame;
    std::vector<std::size_t> skip;
    bool delivered;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t requests;
  };
  const Case cases[] = {
      {"keyframe then its followers", {{{.frame = 1}, {}, true}, {{.frame = 2, .keyframe = false}, {}, true}}, 0},
      {"a follower before any keyframe",
       {{{.frame = 1, .keyframe = false}, {}, false}, {{.frame = 2}, {}, true}},
       0},
      {"a follower whose reference never arrived",
       {{{.frame = 1}, {}, true}, {{.frame = 3, .keyframe = false, .reference = 1}, {}, false}},
       1},
      {"a follower reaching back over delivered frames",
       {{{.frame = 1}, {}, true}, {{.frame = 2, .keyframe = false}, {}, true},
        {{.frame = 3, .keyframe = false, .reference = 2}, {}, true}},
       0},
  };
  for (const auto& c : cases) {
    ReceiverHarness h;
    h.decoded();
    std::vector<std::uint32_t> expected;
    for (const auto& s : c.steps) {
      h.frame(s.frame, s.skip);
      if (s.delivered) expected.push_back(s.frame.frame);
      h.advance(1000);
    }
    EXPECT_EQ(h.decoded_frames(), expected) << c.name;
    EXPECT_EQ(h.sent<RecoveryRequest>().size(), c.requests) << c.name;
  }
}

TEST(Receiver, AFullDecodeRingDropsTheFrameAndAsksForAKeyframe) {
  ReceiverHarness h;
  // The start's request is sent here so that the request counted below comes only from the
  // overflow.
  h.advance(300'000);
  h.tick();
  // Frame 1 is the keyframe and 2–4 follow it; with the start marker they fill the ring.
  for (std::uint32_t f = 1; f <= 4; ++f) h.frame({.frame = f, .keyframe = f == 1});
  h.clear_sent();
  // Frame 5 finds the ring full: fed stays at 4, a reason-3 request goes out and the chain is
  // marked broken.
  h.frame({.frame = 5, .keyframe = false});
  EXPECT_EQ(h.core->counters().fed, 4u);
  ASSERT_EQ(h.sent<RecoveryRequest>().size(), 1u);
  EXPECT_EQ(h.sent<RecoveryRequest>()[0].reason, 3);
  EXPECT_FALSE(h.core->chain_intact());
  // The request repeats every 200 ms until a frame reaches the decoder.
  h.advance(200'000);
  h.tick();
  EXPECT_EQ(h.sent<RecoveryRequest>().size(), 2u);
  // Draining the ring makes room, so keyframe 6 reaches the decoder, clears the pending request
  // and stops the repeats.
  h.decoded();
  h.frame({.frame = 6});
  EXPECT_FALSE(h.core->recovery_pending());
  h.advance(200'000);
  h.tick();
  EXPECT_EQ(h.sent<RecoveryRequest>().size(), 2u);
}

TEST(Receiver, ReturnedBuffersGoBackToThePool) {
  ReceiverHarness h;
  h.decoded();
  h.frame({.frame = 1});
  const auto before = h.core->reassembler().free_buffers();
  auto entries = h.decoded();
  ASSERT_EQ(entries.size(), 1u);
  // A default test frame is 3000 bytes, and the entry's capacity is the pool's whole buffer.
  EXPECT_EQ(entries[0].length, 3000u);
  EXPECT_EQ(entries[0].capacity, h.core->reassembler().buffer_size());
  // Pushing onto the returns ring alone does not refill the pool; the buffer is reclaimed only
  // when the next tick runs.
  ASSERT_FALSE(h.returns.first.push(std::move(entries[0])).has_value());
  h.tick();
  EXPECT_EQ(h.core->reassembler().free_buffers(), before + 1);
}

TEST(Receiver, DropRates) {
  struct Case {
    std::uint32_t ppm;
    std::size_t delivered;
    bool state_moves;
  };
  // The harness takes a drop rate in parts per million. At 0 all three frames pass and the
  // xorshift state is untouched, so no random draw is made. At 1,000,000 every frame is lost and
  // the state moves. The seed is kept odd. Each default frame is three datagrams, and dropped ones
  // are not counted as received.
  for (const Case c : {Case{0, 3, false}, Case{1'000'000, 0, true}}) {
    ReceiverHarness h(stream_config(), c.ppm);
    const auto seed = h.core->xorshift_state();
    EXPECT_EQ(seed & 1, 1u);
    h.decoded();
    for (std::uint32_t f = 1; f <= 3; ++f) h.frame({.frame = f, .keyframe = f == 1});
    EXPECT_EQ(h.decoded().size(), c.delivered);
    EXPECT_EQ(h.core->xorshift_state() != seed, c.state_moves);
    EXPECT_EQ(h.core->loss_meter().received(), c.delivered * 3);
  }
}

TEST(Receiver, PongRoundTripAndLoss) {
  ReceiverHarness h;
  // Truncated to 32 bits to match the Pong's echoed time, so the subtraction below wraps modulo
  // 2^32.
  const auto now32 = static_cast<std::uint32_t>(h.now());
  struct Case {
    std::uint32_t echoed;
    std::uint16_t hold;
    std::uint32_t rtt;  // kept value afterwards
  };
  const Case cases[] = {
      {now32 - 5000, 1000, 4000},
      {now32 - 500, 1000, 1},        // negative: 0, kept as at least 1
      {now32 - 2'000'000, 0, 1},     // a second or more: not kept
      {now32 - 30'000, 20'000, 10'000},
  };
  // Rows run in order on one harness, so a round trip that is not kept leaves the previous row's
  // value. The round trip is now minus echoed time minus hold, e.g. 5000 − 1000 = 4000 and 30,000
  // − 20,000 = 10,000.
  for (const auto& c : cases) {
    Pong p;
    p.echoed_time = c.echoed;
    p.hold_us = c.hold;
    p.generation = 1;
    p.flags = PONG_FLAG_NO_VIDEO_YET;
    h.message(Message{p});
    EXPECT_EQ(h.core->counters().round_trip, c.rtt);
  }
  // The Ping reports the newest Pong's count less what of it reached us.
  ReceiverHarness l;
  Pong p;
  p.generation = 1;
  p.flags = PONG_FLAG_NO_VIDEO_YET;
  p.datagrams_sent = 1000;
  p.bitrate_kbps = 7000;
  p.fec_percent = 20;
  l.message(Message{p});
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).lost, 1000u);  // 1000 sent before it, none received
  // Each frame of 4 × 1176 bytes takes four datagrams, so 20 frames bring 80.
  for (std::uint32_t f = 1; f <= 20; ++f) l.frame({.frame = f, .length = 4 * 1176, .keyframe = true});
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).lost, 1000u);  // those 80 were sent after the Pong
  l.decoded();
  p.datagrams_sent = 1100;
  p.flags = PONG_FLAG_PAUSED | PONG_FLAG_NO_VIDEO_YET;
  l.message(Message{p});
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).sent, 1100u);
  // 1100 sent less the 80 received gives 1020 lost.
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).lost, 1020u);
  l.tick();
  EXPECT_EQ(l.stream->notice.load(), static_cast<std::uint8_t>(Notice::HostPaused));
  // A second on, the tick publishes the stats to the shared stream and sends one Ping. The
  // per-mille value truncates: 1020 × 1000 / 1100 is 927.27, kept as 927.
  l.advance(1'000'000);
  l.clear_sent();
  l.tick();
  EXPECT_EQ(l.stream->stat(ReceiverStat::LossPerMille), 927u);  // 1020 of 1100 since the start
  EXPECT_EQ(l.stream->stat(ReceiverStat::HostKbps), 7000u);
  EXPECT_EQ(l.stream->stat(ReceiverStat::FecPercent), 20u);
  EXPECT_EQ(l.stream->stat(ReceiverStat::Width), 1280u);
  ASSERT_EQ(l.sent<Ping>().size(), 1u);
  EXPECT_EQ(l.sent<Ping>()[0].pong_datagrams_echo, 1100u);
  EXPECT_EQ(l.sent<Ping>()[0].datagrams_lost, 1020u);
  // A new epoch: the host counts from zero again, and so do we; nothing wraps.
  l.message(Message{stream_config(1, 2)});
  const auto ping = l.sent<Ping>().back();
  EXPECT_EQ(ping.datagrams_lost, 0u);
  EXPECT_EQ(ping.pong_datagrams_echo, 0u);
  EXPECT_EQ(ping.frames_fed, 0u);
  EXPECT_EQ(l.core->counters().loss_per_mille, 0u);
  p.datagrams_sent = 50;
  p.flags = PONG_FLAG_NO_VIDEO_YET;
  l.message(Message{p});
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).lost, 50u);  // against the epoch's zeroed counts
  l.frame({.frame = 30});
  p.datagrams_sent = 60;
  l.message(Message{p});
  // Frame 30 is a default frame of three datagrams, so 60 − 3 = 57.
  EXPECT_EQ(l.core->loss_meter().peek(l.now() + LossMeter::SETTLE_US).lost, 57u);  // 60 sent, 3 received
}

TEST(Receiver, APongAnnouncesFramesThatNeverCame) {
  ReceiverHarness h;
  h.decoded();
  h.frame({.frame = 1});
  // Frame 2 loses its first two datagrams, so it cannot complete.
  h.frame({.frame = 2, .keyframe = false}, {0, 1});  // only its last datagram
  h.clear_sent();
  Pong p;
  p.generation = 1;
  p.last_frame = 3;
  // A Pong naming frame 3 as the host's last frame raises the newest frame and the reassembly's
  // announced frame to 3, though frame 3 never arrived.
  h.message(Message{p});
  EXPECT_EQ(h.core->newest_frame(), 3u);
  EXPECT_EQ(h.core->reassembler().announced(), 3u);
}

TEST(Receiver, AByeEndsTheWatch) {
  struct Case {
    ByeReason reason;
    bool error;
    std::size_t byes_back;
  };
  // A Bye with reason ended closes cleanly, while one with reason unsupported ends with a
  // cannot-decode error carrying the Bye's detail. Either way the host is marked ended in the core
  // and in the shared stream, and finish sends no Bye back.
  for (const Case c : {Case{BYE_ENDED, false, 0}, Case{BYE_UNSUPPORTED, true, 0}}) {
    ReceiverHarness h;
    h.clear_sent();
    auto end = h.message(Message{Bye{c.reason, UNSUPPORTED_CHROMA}});
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(!end->has_value(), c.error);
    if (c.error) {
      EXPECT_EQ(fmt_viewer_error(end->error()), "this GPU cannot decode the stream: UnsupportedDetail(2)");
    }
    EXPECT_TRUE(h.core->host_ended());
    EXPECT_EQ(h.stream->host_ended.load(), 1);
    h.core->finish(*end);
    EXPECT_EQ(h.sent<Bye>().size(), c.byes_back);
  }
}

TEST(Receiver, LeavingSaysByeTwiceTenMillisecondsApart) {
  struct Case {
    ReceiverEnd result;
    Bye bye;
  };
  // Only a cannot-decode end leaves with BYE_UNSUPPORTED and its detail. A clean end and any other
  // error, such as host silence, leave with BYE_LEAVE and detail 0. In every case the second Bye
  // follows 10 ms after the first.
  const Case cases[] = {
      {ReceiverEnd{}, Bye{BYE_LEAVE, UnsupportedDetail{0}}},
      {ReceiverEnd(std::unexpected(ViewerError::cannot_decode(UNSUPPORTED_SIZE))), Bye{BYE_UNSUPPORTED, UNSUPPORTED_SIZE}},
      {ReceiverEnd(std::unexpected(ViewerError::host_silent())), Bye{BYE_LEAVE, UnsupportedDetail{0}}},
  };
  for (const auto& c : cases) {
    ReceiverHarness h;
    h.clear_sent();
    const auto t = h.now();
    h.core->finish(c.result);
    const auto byes = h.link.sent_of<Bye>();
    ASSERT_EQ(byes.size(), 2u);
    EXPECT_EQ(byes[0].second, c.bye);
    EXPECT_EQ(byes[0].first, t);
    EXPECT_EQ(byes[1].first, t + 10'000);
    EXPECT_TRUE(h.logs.back().starts_with("this epoch: 0 frames fed, 0 lost"));
  }
}

TEST(Receiver, SilenceWarnsSendsHellosAndEnds) {
  ReceiverHarness h;
  h.clear_sent();
  std::optional<ReceiverEnd> end;
  std::vector<std::uint64_t> hellos;
  // Each turn jumps the clock straight to the core's own next deadline and ticks, so the schedule
  // is the core's. The warning is logged once at 3 s. Hellos go out every second from 3 s to 14 s,
  // twelve in all, and the watch ends at 15 s with a host-silent error.
  while (!end) {
    h.link.t = h.core->next_deadline(h.now());
    const auto before = h.sent<Hello>().size();
    end = h.tick();
    if (h.sent<Hello>().size() != before) hellos.push_back((h.now() - ReceiverHarness::T0) / 1000);
  }
  ASSERT_FALSE(end->has_value());
  EXPECT_EQ(end->error().kind, ViewerError::Kind::HostSilent);
  EXPECT_EQ(h.now() - ReceiverHarness::T0, 15'000'000u);
  EXPECT_EQ(hellos, (std::vector<std::uint64_t>{3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000, 12000, 13000,
                                                 14000}));
  EXPECT_EQ(std::count(h.logs.begin(), h.logs.end(), "the host has been silent for 3 s"), 1);
  EXPECT_EQ(h.stream->notice.load(), static_cast<std::uint8_t>(Notice::HostSilent));
}

TEST(Receiver, TheHostComingBackClearsSilence) {
  ReceiverHarness h;
  // Three seconds of nothing makes the core silent. A sealed Pong counts as hearing the host, and
  // the next tick clears silence and logs that it is back.
  h.advance(3'000'000);
  h.tick();
  EXPECT_TRUE(h.core->silent());
  Pong p;
  p.generation = 1;
  p.flags = PONG_FLAG_NO_VIDEO_YET;
  h.message(Message{p});
  h.tick();
  EXPECT_FALSE(h.core->silent());
  EXPECT_EQ(h.logs.back(), "the host is back");
}

TEST(Receiver, RejectsWhileWatching) {
  struct Case {
    RejectReason reason;
    std::uint8_t version;
    bool sealed;
    bool ends;
    std::size_t hellos;
  };
  // Sealed: full and probe-heard are ignored, not-joined is answered with one Hello, and
  // unsupported or a wrong room with version 3 end the watch.
  const Case cases[] = {
      {REJECT_FULL, 2, true, false, 0},       {REJECT_PROBE_HEARD, 2, true, false, 0},
      {REJECT_NOT_JOINED, 2, true, false, 1}, {REJECT_UNSUPPORTED, 2, true, true, 0},
      {REJECT_WRONG_ROOM, 3, true, true, 0},
      // Unsealed ones answer a Hello; once admitted, anyone could forge them from the host's address.
      {REJECT_WRONG_ROOM, 2, false, false, 0}, {REJECT_WRONG_ROOM, 3, false, false, 0},
      {REJECT_UNSUPPORTED, 2, false, false, 0}, {REJECT_NOT_JOINED, 2, false, false, 0},
  };
  for (const auto& c : cases) {
    ReceiverHarness h;
    h.clear_sent();
    Reject r;
    r.reason = c.reason;
    r.version = c.version;
    std::optional<ReceiverEnd> end;
    if (c.sealed) {
      end = h.message(Message{r});
    } else {
      // The unsealed reject is built by hand as a RecvOutcome and handed straight to on_datagram.
      RecvOutcome got;
      got.kind = RecvOutcome::Kind::UnsealedReject;
      got.reject = r;
      end = h.core->on_datagram(got, h.now());
    }
    EXPECT_EQ(end.has_value(), c.ends) << static_cast<int>(c.reason) << (c.sealed ? " sealed" : " unsealed");
    EXPECT_EQ(h.sent<Hello>().size(), c.hellos) << static_cast<int>(c.reason);
  }
  // Nor do unsealed ones count as hearing the host.
  ReceiverHarness h;
  // The clock stands at the silence threshold; after the unsealed reject the tick still finds the
  // host silent.
  h.advance(SILENT_WARN_US);
  RecvOutcome got;
  got.kind = RecvOutcome::Kind::UnsealedReject;
  got.reject.reason = REJECT_UNSUPPORTED;
  got.reject.version = 2;
  EXPECT_FALSE(h.core->on_datagram(got, h.now()).has_value());
  EXPECT_FALSE(h.tick().has_value());
  EXPECT_TRUE(h.core->silent());
}

TEST(Receiver, DecoderTroubleAsksForAKeyframeAndARejectedSizeEnds) {
  ReceiverHarness h;
  h.frame({.frame = 1});
  h.clear_sent();
  // Raising the shared decode error counter makes the next tick ask for a keyframe with reason 2.
  // Setting size_rejected makes the following tick end the watch.
  h.stream->decode_errors.fetch_add(1);
  h.tick();
  ASSERT_EQ(h.sent<RecoveryRequest>().size(), 1u);
  EXPECT_EQ(h.sent<RecoveryRequest>()[0].reason, 2);
  EXPECT_EQ(h.sent<RecoveryRequest>()[0].flags & RECOVERY_FLAG_KEYFRAME, RECOVERY_FLAG_KEYFRAME);
  h.stream->size_rejected = 1;
  auto end = h.tick();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(fmt_viewer_error(end->error()), "this GPU cannot decode the stream: UnsupportedDetail(4)");
}

TEST(Receiver, AnEarlyReportFollowsThirtyMillisecondsAfterTheLastVideo) {
  ReceiverHarness h;
  h.frame({.frame = 1});
  h.clear_sent();
  // Thirty milliseconds after the last video one early Ping goes out. Thirty more with no video
  // send nothing more, so the early report fires once per stretch of video.
  EXPECT_EQ(h.core->next_deadline(h.now()), h.now() + 30'000);
  h.advance(30'000);
  h.tick();
  EXPECT_EQ(h.sent<Ping>().size(), 1u);
  EXPECT_EQ(h.sent<Ping>()[0].delivery_state, 2);
  h.advance(30'000);
  h.tick();
  EXPECT_EQ(h.sent<Ping>().size(), 1u);
}

TEST(Receiver, AudioGoesOnTheAudioRing) {
  ReceiverHarness h;
  std::vector<std::uint8_t> d(16 + 960);
  AudioHeader a;
  a.sequence = 77;
  a.frame_count = 240;
  ASSERT_TRUE(write_audio_header(a, d).has_value());
  // The payload starts after the 16-byte header, and its first byte appears as samples[0].
  d[16] = 0x34;
  d[17] = 0x12;
  h.inner(d);
  auto slot = h.audio.second.pop();
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->sequence, 77u);
  EXPECT_EQ(slot->frame_count, 240);
  EXPECT_EQ(slot->samples[0], 0x34);
  // A full ring drops the packet.
  for (int i = 0; i < 70; ++i) h.inner(d);
  int n = 0;
  while (h.audio.second.pop()) ++n;
  EXPECT_EQ(n, 64);
}

TEST(Receiver, ACollectingKeyframeIsGivenUpByItsLatestDatagram) {
  ReceiverHarness h;
  h.decoded();
  // A large keyframe trickling in over 40 ms, one datagram every 5 ms: never given up.
  auto datagrams = test::frame_datagrams({.frame = 1, .length = 20 * 1176});
  // Each datagram restarts the frame's give-up timer, so gaps of 5 ms never let it expire,
  // whatever the frame's total span.
  for (std::size_t i = 0; i + 1 < datagrams.size(); ++i) {
    h.inner(datagrams[i]);
    h.advance(5000);
    h.tick();
  }
  h.inner(datagrams.back());
  EXPECT_EQ(h.decoded_frames(), (std::vector<std::uint32_t>{1}));
}

// A host whose frame numbers leap about makes the reassembly restart lower and give up whole
// runs of frames; the count of lost frames goes on counting past the top of its range instead
// of sticking there.
TEST(Receiver, LostFramesKeepCountingPastTheTopOfTheirRange) {
  ReceiverHarness h;
  h.frame({.frame = 1});
  std::uint32_t latest = 1;
  std::uint64_t counted = 0;
  int stuck = 0;
  for (int leap = 0; leap < 4; ++leap) {
    const std::uint32_t before = h.core->counters().lost;
    // Three frames far behind the latest: the reassembly restarts from the lowest to the highest.
    for (const std::uint32_t f : {latest - 0x7FFF'0000u, latest - 0x7FFF'0000u + 5, latest - 2000}) {
      h.frame({.frame = f, .length = 1000});
    }
    latest -= 2000;
    // Returning the buffers keeps the pool from running dry over the leaps.
    for (auto& e : h.decoded()) (void)h.returns.first.push(std::move(e));  // the decoder gives buffers back
    const std::uint32_t added = h.core->counters().lost - before;
    counted += added;
    stuck += added == 0;
  }
  EXPECT_GT(counted, 0xFFFF'FFFFull);
  EXPECT_EQ(stuck, 0);
}

// Someone keeps the socket full: the thread still takes only a bounded batch per turn, so it
// sees Leave and says Bye.
TEST(ReceiverThread, AFloodedSocketStillSeesTheStop) {
  test::FloodLink link;
  link.t = ReceiverHarness::T0;
  link.peer = *parse_socket_addr("127.0.0.1:47777");
  test::ReceiverRings rings;
  const auto& stream = rings.stream;
  ReceiverPorts ports = rings.ports(link);
  ReceiverSettings settings;
  settings.config = stream_config();
  settings.caps = test::hevc_caps();
  // The link raises stop once flooding begins. At most one batch of datagrams may then be read
  // before the Bye, and the two Byes must be at least 10 ms apart.
  link.trigger = [&] { stream->raise_stop(); };
  const ViewerResult result = run_receiver(link, std::move(ports), settings);
  EXPECT_TRUE(result.has_value());
  ASSERT_TRUE(link.received_before_bye.has_value());
  EXPECT_LE(*link.received_before_bye, RECV_BATCH_DATAGRAMS);
  const auto byes = link.sent_of<Bye>();
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_GE(byes[1].first - byes[0].first, 10'000u);
  EXPECT_LT(link.since_trigger(), test::FloodLink::FLOOD_LIMIT);  // the goodbye's wait is bounded too
}

// A receiver starved of CPU on a flooded socket (each datagram costs it 100 µs): a batch ends
// before the stream's jitter wait has run, so frames whose datagrams wait behind the flood are
// judged by timers that looked in time, whatever the frame rate. It ends by half the wait, and
// at low frame rates, whose waits are long, by 5 ms, so stop, silence and Pings are not seen
// later than at 60 fps. One row for each kind of wait: the shortest (240 fps), one whose half is
// below 5 ms (60 fps), and the longest, 20 ms, which every rate of 25 fps and below shares.
TEST(ReceiverThread, ABatchEndsBeforeTheJitterWaitRuns) {
  const struct Case {
    std::uint32_t rate_centi;
    std::uint64_t batch_us;  // the longest a batch may run, but for the receive that crosses it
  } cases[] = {{24000, 2000}, {6000, 4166}, {100, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate_centi);
    test::FloodLink link;
    link.t = ReceiverHarness::T0;
    // Each datagram costs 100 µs of clock, so a batch's length follows from how many datagrams it
    // reads.
    link.step_us = 100;
    link.peer = *parse_socket_addr("127.0.0.1:47777");
    test::ReceiverRings rings;
    const auto& stream = rings.stream;
    ReceiverSettings settings;
    settings.config = stream_config();
    settings.config.frame_rate_centi = c.rate_centi;
    settings.caps = test::hevc_caps();
    link.trigger = [&] { stream->raise_stop(); };
    ASSERT_TRUE(run_receiver(link, rings.ports(link), settings).has_value());
    const std::uint64_t wait = jitter_wait_for_period(100'000'000 / c.rate_centi);
    EXPECT_GT(link.longest_batch_us, 0u);
    EXPECT_LT(link.longest_batch_us, wait);
    // The limit may be passed only by the one receive that crosses it, hence the extra step.
    EXPECT_LE(link.longest_batch_us, c.batch_us + link.step_us);
  }
}

// The goodbye on a flooded socket, starved of CPU: the second Bye still goes out when the gap
// has passed, not a whole batch of datagrams later.
TEST(ReceiverThread, TheSecondByeIsOnTimeOnAFloodedSocket) {
  test::FloodLink link;
  link.t = ReceiverHarness::T0;
  link.step_us = 100;
  link.peer = *parse_socket_addr("127.0.0.1:47777");
  // Called alone on a link that is both flooded and slow, the gap between Byes must fall between
  // BYE_GAP_US and one datagram's cost more.
  say_bye_twice(link, Bye{BYE_LEAVE, {}});
  const auto byes = link.sent_of<Bye>();
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_GE(byes[1].first - byes[0].first, BYE_GAP_US);
  EXPECT_LE(byes[1].first - byes[0].first, BYE_GAP_US + link.step_us);
}

}  // namespace
}  // namespace glw
