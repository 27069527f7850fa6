// The sender's logic on a recording port and a fake clock: targets, Config, Pong, one seal per
// datagram for every viewer, rotation, parity, sound and the goodbyes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "fakes.hpp"
#include "frames.hpp"
#include "host/sender.hpp"
#include "wire_peer.hpp"

namespace glw {
namespace {

using test::FakeClock;
using test::RecordingPort;
using test::WirePeer;

SocketAddr viewer(int i) { return SocketAddr{IpAddr::v4(127, 0, 0, 1), static_cast<std::uint16_t>(40000 + i), 0}; }

// Each row is a data shard count K, a parity percent F and the expected parity count P. The rows
// pin these cases: F = 0 or K = 0 gives none. Small frames still get 2 at any nonzero percent (K 1
// at 20 gives 2, K 5 at 10 gives 2). K 10 at 50 gives 5. K 200 at 50 gives 56 rather than 100, so
// K + P stays at 256. K 255 gets none at all.
TEST(ParityCount, Table) {
  struct Case {
    std::uint32_t k;
    std::uint8_t f;
    unsigned p;
  } cases[] = {
      {1, 0, 0},    {1, 20, 2},   {1, 50, 2},    {2, 0, 0},    {2, 20, 2},     {2, 50, 2},    {10, 0, 0},
      {10, 20, 2},  {10, 50, 5},  {127, 0, 0},   {127, 20, 26}, {127, 50, 64}, {128, 0, 0},   {128, 20, 26},
      {128, 50, 64}, {254, 0, 0}, {254, 20, 2},  {254, 50, 2},  {255, 0, 0},   {255, 20, 0},  {255, 50, 0},
      {0, 20, 0},   {5, 10, 2},   {100, 10, 10}, {200, 50, 56}, {120, 50, 60}, {250, 50, 6},
  };
  // F is cast to int so a failure prints the percent as a number, not as a character.
  for (const auto& c : cases) EXPECT_EQ(parity_count(c.k, c.f), c.p) << "K " << c.k << " F " << int(c.f);
}

// The capture reports 300 as its rate and the Config carries 24000 hundredths, so the rate is
// capped at 240. The generation comes from the capture's last field, and epoch and bitrate come
// from the arguments.
TEST(BuildConfig, FillsEveryFieldAndCapsTheFrameRate) {
  const CaptureInfo info{1, 300, FRAME_CAP_BYTES, 1920, 1080, 2560, 1440, 3};
  const Config c = build_config(info, 7, 12000);
  EXPECT_EQ(c.frame_rate_centi, 24000);
  EXPECT_EQ(c.generation, 3);
  EXPECT_EQ(c.epoch, 7);
  EXPECT_EQ(std::tuple(c.codec, c.chroma, c.bit_depth, c.reserved_8), std::tuple(2, 1, 8, 1));
  EXPECT_EQ(std::tuple(c.width, c.height, c.max_width, c.max_height), std::tuple(1920, 1080, 2560, 1440));
  EXPECT_EQ(c.max_frame_bytes, 2'097'152u);
  EXPECT_EQ(c.bitrate_kbps, 12000u);
  EXPECT_EQ(std::tuple(c.reserved_28, c.report_interval_ms, c.reserved_34, c.reserved_44), std::tuple(0u, 1000, 5000, 1));
  EXPECT_EQ(c.app, parse_version());
  // Besides matching each field, the built Config must pass check_config.
  EXPECT_TRUE(check_config(c).has_value());
}

// Each test gets a fresh recording port, shared record and sender. make() can be called again to
// rebuild all three in batched mode or with another parity percent.
class SenderTest : public ::testing::Test {
 protected:
  void SetUp() override { make(false); }
  // The port and shared record must exist before Sender::create takes them. The capture info and
  // the 8000 kbps are set first so that every Config the sender builds carries 1280x720 and 8000.
  void make(bool batches, std::uint8_t fec = 20) {
    port = std::make_unique<RecordingPort>(batches);
    shared = std::make_shared<HostShared>(stop, std::make_shared<HostState>(), fec);
    shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1280, 720, 1280, 720, 0});
    shared->encoder_kbps.store(8000);
    sender = Sender::create(*port, keys, shared, clock);
  }
  // By default the viewer is at epoch 1, wants parity and sound, and has the reset flag set. The
  // index i is both the slot and the port offset.
  void add(int i, std::uint8_t epoch = 1, bool fec = true, bool audio = true, bool reset = true) {
    sender->apply({SenderCommand::AddViewer{epoch, reset, fec, audio, static_cast<std::uint64_t>(i), viewer(i)}});
  }
  void activate(int i) { sender->apply({SenderCommand::Activate{viewer(i)}}); }
  // Opens, in send order, every recorded datagram addressed to `to`. Each one must open with the
  // peer's keys.
  std::vector<test::Opened> opened_to(const SocketAddr& to) {
    std::vector<test::Opened> out;
    for (const auto& s : port->sent)
      if (s.to == to) {
        auto o = peer.open(s.bytes);
        EXPECT_TRUE(o.has_value());
        if (o) out.push_back(*o);
      }
    return out;
  }
  template <class M>
  std::vector<M> messages_to(const SocketAddr& to) {
    std::vector<M> out;
    for (const auto& o : opened_to(to))
      if (o.message && std::holds_alternative<M>(*o.message)) out.push_back(std::get<M>(*o.message));
    return out;
  }

  std::atomic<std::uint8_t> stop{0};
  ShareToken token = test::test_token();
  // The keys come from the same token the peer uses, so the peer can open whatever the sender
  // seals.
  RoomKeys keys = derive_room_keys(token);
  WirePeer peer{token, 99};
  FakeClock clock{test::HOST_CLOCK_START_US};
  std::unique_ptr<RecordingPort> port;
  std::shared_ptr<HostShared> shared;
  std::unique_ptr<Sender> sender;
};

// Nine viewers are added but only eight become targets. Each of the eight gets exactly one Config
// with its own epoch, and the ninth gets nothing.
TEST_F(SenderTest, EveryAddViewerGetsAConfigAndANinthIsIgnored) {
  for (int i = 0; i < 9; ++i) add(i, static_cast<std::uint8_t>(i + 1));
  EXPECT_EQ(sender->targets().size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const auto configs = messages_to<Config>(viewer(i));
    ASSERT_EQ(configs.size(), 1u) << i;
    EXPECT_EQ(configs[0].epoch, i + 1);
    EXPECT_EQ(configs[0].bitrate_kbps, 8000u);
  }
  EXPECT_TRUE(messages_to<Config>(viewer(8)).empty());
  // All sealed by the sender's own counter, selector 0.
  for (std::size_t i = 0; i < port->sent.size(); ++i) {
    const auto o = peer.open(port->sent[i].bytes);
    EXPECT_EQ(o->header.selector, 0);
    // Packet numbers start at 0 and rise by one for every datagram sent, Configs included.
    EXPECT_EQ(o->header.packet_number, i);
  }
}

// After one frame the target's frame_state is 1.
TEST_F(SenderTest, ARepeatedAddViewerKeepsTheTargetUnlessTheEpochOrResetSaysOtherwise) {
  add(0);
  activate(0);
  auto frame = test::make_frame(10, 5000, true);
  sender->send_frame(frame);
  ASSERT_EQ(sender->targets()[0].frame_state, 1u);
  // A second Config still goes out, even though nothing else changes.
  add(0, 1, false, false, false);  // same epoch, no reset: only the wishes change
  EXPECT_EQ(sender->targets()[0].frame_state, 1u);
  EXPECT_TRUE(sender->targets()[0].active);
  EXPECT_FALSE(sender->targets()[0].fec);
  EXPECT_EQ(messages_to<Config>(viewer(0)).size(), 2u);
  EXPECT_NE(shared->first_frame[0].load(), 0u);
  // The new epoch clears the frame state, the active flag, the datagram count and the slot's
  // first-frame word.
  add(0, 2, true, true, false);  // a new epoch starts over
  EXPECT_EQ(sender->targets()[0].frame_state, 0u);
  EXPECT_FALSE(sender->targets()[0].active);
  EXPECT_EQ(sender->targets()[0].datagrams_sent, 0u);
  EXPECT_EQ(shared->first_frame[0].load(), 0u);
}

// Case one moves from slot 0 to slot 5 by a new epoch. Case two moves from slot 5 to slot 3 with
// the same epoch and the reset flag. Slot 5 holds a stale word beforehand, which the re-add must
// clear.
TEST_F(SenderTest, AViewerReAddedAtAnotherSlotClearsTheOldSlotsFirstFrameWord) {
  const auto readd_at = [&](std::uint64_t slot, std::uint8_t epoch, bool reset) {
    sender->apply({SenderCommand::AddViewer{epoch, reset, true, true, slot, viewer(0)}});
  };
  add(0);
  activate(0);
  auto first = test::make_frame(10, 5000, true);
  sender->send_frame(first);
  // The word packs epoch 1 and frame 10.
  ASSERT_EQ(shared->first_frame[0].load(), pack_first_frame(1, 10));
  shared->first_frame[5].store(pack_first_frame(9, 99));  // left over from an earlier viewer of slot 5

  // Both ways a target starts over: a new epoch, and the reset flag with the same epoch.
  struct Case {
    std::uint64_t from, to;
    std::uint8_t epoch;
    bool reset;
  };
  for (const Case c : {Case{0, 5, 2, false}, Case{5, 3, 2, true}}) {
    SCOPED_TRACE(c.to);
    readd_at(c.to, c.epoch, c.reset);
    ASSERT_EQ(sender->targets().size(), 1u);
    EXPECT_EQ(sender->targets()[0].slot, c.to);
    EXPECT_EQ(shared->first_frame[c.from].load(), 0u) << "the old slot keeps no word";
    EXPECT_EQ(shared->first_frame[c.to].load(), 0u) << "the new slot starts empty";
    activate(0);
    auto frame = test::make_frame(20 + static_cast<std::uint32_t>(c.to), 3000, false);
    sender->send_frame(frame);
    // For example, the move to slot 5 gives pack_first_frame(2, 25) once frame 25 is sent.
    EXPECT_EQ(shared->first_frame[c.to].load(), pack_first_frame(c.epoch, 20 + static_cast<std::uint32_t>(c.to)));
    EXPECT_EQ(shared->first_frame[c.from].load(), 0u);
  }
}

// The hold is the clock's now minus the receive time, here 250 us. viewer_count counts added
// targets even though neither is active yet.
TEST_F(SenderTest, PongReportsTheTargetsState) {
  sender->apply({SenderCommand::Pong{1, clock.now_us(), viewer(5)}});
  EXPECT_TRUE(port->sent.empty());  // no target: no answer
  add(0);
  add(1, 1, false);
  port->sent.clear();
  const std::uint64_t received = clock.now_us();
  clock.advance_us(250);
  sender->apply({SenderCommand::Pong{0xABCD, received, viewer(0)}});
  auto pongs = messages_to<Pong>(viewer(0));
  ASSERT_EQ(pongs.size(), 1u);
  EXPECT_EQ(pongs[0].echoed_time, 0xABCDu);
  EXPECT_EQ(pongs[0].hold_us, 250);
  EXPECT_EQ(pongs[0].flags, PONG_FLAG_NO_VIDEO_YET);
  EXPECT_EQ(pongs[0].last_frame, 0u);
  EXPECT_EQ(pongs[0].fec_percent, 20);
  EXPECT_EQ(pongs[0].viewer_count, 2);
  EXPECT_EQ(pongs[0].bitrate_kbps, 8000u);

  activate(0);
  activate(1);
  // Viewer 0 asked for parity and gets 5 datagrams. Viewer 1 did not and gets 3. Neither count
  // includes its Config or Pong.
  auto frame = test::make_frame(77, 3000, true);  // K = 3, P = 2
  sender->send_frame(frame);
  // While recreating is set, Pongs carry the PAUSED flag instead of the no-video flag.
  shared->recreating.store(true);
  // A receive time ahead of the clock gives a hold of 0. A receive time of 0 gives a hold longer
  // than 16 bits can hold, so it is clamped to 65535.
  sender->apply({SenderCommand::Pong{1, clock.now_us() + 5, viewer(0)}});  // receive time in the future: hold 0
  sender->apply({SenderCommand::Pong{1, 0, viewer(1)}});                   // held longer than 65535 us
  pongs = messages_to<Pong>(viewer(0));
  ASSERT_EQ(pongs.size(), 2u);
  EXPECT_EQ(pongs[1].flags, PONG_FLAG_PAUSED);
  EXPECT_EQ(pongs[1].last_frame, 77u);
  EXPECT_EQ(pongs[1].datagrams_sent, 5u);
  EXPECT_EQ(pongs[1].hold_us, 0);
  const auto other = messages_to<Pong>(viewer(1));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].hold_us, 65535);
  EXPECT_EQ(other[0].fec_percent, 0);  // it did not ask for parity
  EXPECT_EQ(other[0].datagrams_sent, 3u);
}

// No target is active, so the changed Config still reaches each added target exactly once but no
// video is sent. The two Configs also leave bytes_sent at 0.
TEST_F(SenderTest, AFrameWithoutActiveTargetsSendsOnlyTheChangedConfigOnce) {
  add(0);
  add(1);
  port->sent.clear();
  auto frame = test::make_frame(1, 20000, true);
  frame.config_changed = true;
  sender->send_frame(frame);
  EXPECT_EQ(messages_to<Config>(viewer(0)).size(), 1u);
  EXPECT_EQ(messages_to<Config>(viewer(1)).size(), 1u);
  EXPECT_EQ(port->sent.size(), 2u);
  EXPECT_EQ(shared->bytes_sent.load(), 0u);
}

// The capture info is republished with generation 1 before the frame, so the closing Config
// carries the new generation.
TEST_F(SenderTest, AChangedConfigBracketsTheFrame) {
  add(0);
  activate(0);
  shared->publish_capture_info(CaptureInfo{0, 60, FRAME_CAP_BYTES, 1920, 1080, 1920, 1080, 1});
  port->sent.clear();
  auto frame = test::make_frame(1, 2000, true, 1);
  frame.config_changed = true;
  sender->send_frame(frame);
  const auto all = opened_to(viewer(0));
  ASSERT_GE(all.size(), 4u);
  // Both the first and the last datagram to the viewer are Configs, with the frame's shards in
  // between.
  EXPECT_TRUE(all.front().message && std::holds_alternative<Config>(*all.front().message));
  EXPECT_TRUE(all.back().message && std::holds_alternative<Config>(*all.back().message));
  EXPECT_EQ(std::get<Config>(*all.back().message).generation, 1);
}

// Each datagram is sealed once: every active target gets the same bytes, and the order of the
// targets moves on by one each frame. Parity goes only to those that asked for it.
TEST_F(SenderTest, SealsOnceSendsToEveryActiveTargetAndRotates) {
  // make() rebuilds the port, shared record and sender, so the counts and rotation start fresh for
  // each mode.
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "batched" : "datagram by datagram");
    make(batches);
    add(0);
    add(1, 1, false);
    add(2);
    // Viewer 3 is a target but stays inactive, so it only shifts the rotation positions.
    add(3);  // never activated
    activate(0);
    activate(1);
    activate(2);
    std::vector<int> first_target;
    for (std::uint32_t n = 1; n <= 4; ++n) {
      port->sent.clear();
      // 10 payloads make K = 10, and 20% parity adds 2, giving 12 distinct sealed datagrams per
      // frame.
      auto frame = test::make_frame(n, 10 * SHARD_PAYLOAD, n == 1);  // K = 10, P = 2
      const std::uint64_t bytes_before = shared->bytes_sent.load();
      sender->send_frame(frame);
      // Sealed bytes -> ports. Keyed by text: GCC 12 at -O3 warns falsely about comparing byte vectors.
      std::map<std::string, std::set<std::uint16_t>> receivers;
      for (const auto& s : port->sent) receivers[std::string(s.bytes.begin(), s.bytes.end())].insert(s.to.port);
      EXPECT_EQ(receivers.size(), 12u);
      std::uint64_t sealed_bytes = 0;
      for (const auto& [text, ports] : receivers) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        const auto o = peer.open(bytes);
        ASSERT_TRUE(o && o->video);
        EXPECT_EQ(o->video->frame, n);
        const bool parity = o->video->shard_index >= 10;
        // Parity goes to viewers 0 and 2 only, because viewer 1 was added without parity.
        const std::set<std::uint16_t> expected = parity ? std::set<std::uint16_t>{40000, 40002} : std::set<std::uint16_t>{40000, 40001, 40002};
        EXPECT_EQ(ports, expected);
        sealed_bytes += bytes.size();
      }
      // bytes_sent grows by the size of each distinct datagram, not by each copy sent.
      EXPECT_EQ(shared->bytes_sent.load() - bytes_before, sealed_bytes);  // each datagram once
      first_target.push_back(port->sent.front().to.port - 40000);
      if (!batches) {
        // Datagram by datagram: one round of the targets per datagram.
        for (std::size_t i = 0; i + 1 < 30; i += 3) EXPECT_EQ(port->sent[i].bytes, port->sent[i + 2].bytes);
      } else {
        // Batched: one call per target carries its whole frame.
        std::set<std::uint64_t> calls;
        for (const auto& s : port->sent) calls.insert(s.call);
        EXPECT_EQ(calls.size(), 3u);
      }
      // Data before parity on the wire, for each target.
      for (int t : {0, 2}) {
        const auto got = opened_to(viewer(t));
        // Each target sees shard indexes 0..11 in order: data 0..9, then parity 10 and 11.
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].video->shard_index, i);
      }
    }
    // The start moves by one position each frame over the four targets; the inactive one is skipped.
    EXPECT_EQ(first_target, (std::vector<int>{1, 2, 0, 0}));
    // Target 0 gets 4 frames × 12 datagrams. Target 1, without parity, gets 4 × 10. Target 3 gets
    // none.
    EXPECT_EQ(sender->targets()[0].datagrams_sent, 48u);
    EXPECT_EQ(sender->targets()[1].datagrams_sent, 40u);
    EXPECT_EQ(sender->targets()[3].datagrams_sent, 0u);
    // Slot 0 records its first frame as epoch 1, frame 1. Inactive slot 3 keeps no word.
    EXPECT_EQ(shared->first_frame[0].load(), pack_first_frame(1, 1));
    EXPECT_EQ(shared->first_frame[3].load(), 0u);
  }
}

// Viewer 0 wants sound but is inactive, and viewer 1 is active but does not want sound. So the
// first packet goes nowhere and uses no packet number.
TEST_F(SenderTest, SoundGoesOnlyToActiveTargetsThatWantIt) {
  add(0, 1, true, true);
  add(1, 1, true, false);
  activate(1);
  port->sent.clear();
  const std::uint64_t packet = sender->next_packet();
  AudioPacket sound;
  sound.sequence = 9;
  sender->forward_audio(sound);
  EXPECT_TRUE(port->sent.empty());
  EXPECT_EQ(sender->next_packet(), packet);  // no packet number used
  activate(0);
  sender->forward_audio(sound);
  ASSERT_EQ(port->sent.size(), 1u);
  EXPECT_EQ(port->sent[0].to, viewer(0));
  EXPECT_TRUE(peer.open(port->sent[0].bytes)->audio);
  // The sound datagram carries the audio header plus the PCM bytes, and its size is counted in
  // bytes_sent.
  EXPECT_EQ(peer.open(port->sent[0].bytes)->inner.size(), AUDIO_HEADER_SIZE + AUDIO_PCM_BYTES);
  EXPECT_EQ(shared->bytes_sent.load(), port->sent[0].bytes.size());
}

TEST_F(SenderTest, RemoveSaysByeTwiceWhenAskedAndForgetsTheTarget) {
  add(0);
  add(1);
  activate(0);
  auto frame = test::make_frame(3, 100, true);
  sender->send_frame(frame);
  port->sent.clear();
  // A Remove that asks for a goodbye sends two Byes with the given reason and detail. The second
  // Remove sends nothing, so only those two datagrams are recorded.
  sender->apply({SenderCommand::Remove{true, BYE_UNSUPPORTED, UNSUPPORTED_SIZE, viewer(0)}});
  sender->apply({SenderCommand::Remove{false, ByeReason{}, UnsupportedDetail{}, viewer(1)}});
  const auto byes = messages_to<Bye>(viewer(0));
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_EQ(byes[0], (Bye{BYE_UNSUPPORTED, UNSUPPORTED_SIZE}));
  EXPECT_EQ(port->sent.size(), 2u);
  EXPECT_TRUE(sender->targets().empty());
  // Removing the target also clears its slot's first-frame word.
  EXPECT_EQ(shared->first_frame[0].load(), 0u);
}

TEST_F(SenderTest, GoodbyesGoTwiceTenMillisecondsApartAndTheWaitHappensWithoutViewersToo) {
  // With no targets no Bye is sent, but the sender still sleeps BYE_REPEAT_US on the clock.
  sender->say_goodbye();
  EXPECT_EQ(clock.slept_us(), BYE_REPEAT_US);
  EXPECT_TRUE(port->sent.empty());
  add(0);
  add(1);
  port->sent.clear();
  sender->say_goodbye();
  // Two rounds of Byes to two targets give four datagrams, each carrying BYE_ENDED with a zero
  // detail.
  ASSERT_EQ(port->sent.size(), 4u);
  for (int i : {0, 1}) {
    const auto byes = messages_to<Bye>(viewer(i));
    ASSERT_EQ(byes.size(), 2u);
    EXPECT_EQ(byes[0], (Bye{BYE_ENDED, UnsupportedDetail{0}}));
  }
  EXPECT_EQ(clock.slept_us(), 2 * BYE_REPEAT_US);
}

}  // namespace
}  // namespace glw
