#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/datagram.hpp"
#include "proto/fec.hpp"
#include "proto/reassembly.hpp"

namespace glw {
namespace {

constexpr std::uint32_t M = 65536;  // the stream's largest frame in these tests
constexpr std::uint64_t PERIOD = 16666;  // 60 fps: jitter wait 8333 µs

struct FrameShape {
  std::uint32_t frame = 1;
  std::uint32_t length = 3000;  // 3 data shards
  unsigned parity = 0;
  std::uint8_t generation = 0;
  std::uint8_t flags = VIDEO_FLAG_KEYFRAME;
  std::uint32_t capture_time = 1000;
};

std::uint8_t frame_byte(std::uint32_t frame, std::size_t i) { return static_cast<std::uint8_t>(frame * 31 + i * 7 + i / 1176); }

// Every datagram of one frame as sent: data shards, then parity shards.
std::vector<std::vector<std::uint8_t>> make_frame(const FrameShape& shape) {
  std::vector<std::uint8_t> bytes(shape.length);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = frame_byte(shape.frame, i);
  VideoHeader h;
  h.frame = shape.frame;
  h.flags = shape.flags;
  h.reference = (shape.flags & VIDEO_FLAG_KEYFRAME) ? 0 : 1;
  h.generation = shape.generation;
  h.capture_time = shape.capture_time;
  const std::uint32_t k = data_shard_count(shape.length);
  std::vector<std::uint8_t> out(std::size_t{k + shape.parity} * 1200);
  const auto fragmented = fragment_frame(h, bytes, out);
  EXPECT_TRUE(fragmented.has_value());
  if (shape.parity != 0) {
    EXPECT_TRUE(fec_encode_shards(std::span(out).subspan(24), 1200, k, last_shard_bytes(shape.length),
                                  std::span(out).subspan(std::size_t{k} * 1200 + 24), 1200, shape.parity)
                    .has_value());
    for (unsigned r = 0; r < shape.parity; ++r) {
      VideoHeader ph = fragmented->header;
      ph.shard_index = static_cast<std::uint16_t>(k + r);
      EXPECT_TRUE(write_video_header(ph, std::span(out).subspan(std::size_t{k + r} * 1200)).has_value());
    }
  }
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::uint32_t i = 0; i < k + shape.parity; ++i) {
    const std::size_t len = i + 1 == k ? fragmented->last_datagram_length : 1200;
    const auto* start = out.data() + std::size_t{i} * 1200;
    datagrams.emplace_back(start, start + len);
  }
  return datagrams;
}

struct Seen {
  ReassemblyEvent::Kind kind;
  std::uint32_t first = 0;  // frame of Completed, first of Lost
  std::uint32_t count = 0;
  LostReason reason = LostReason::Superseded;
  bool no_recovery = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};
Seen completed(std::uint32_t frame) { return {ReassemblyEvent::Kind::Completed, frame, 0}; }
Seen lost(std::uint32_t first, std::uint32_t count, LostReason reason, bool no_recovery = false) {
  return {ReassemblyEvent::Kind::Lost, first, count, reason, no_recovery};
}
Seen keyframe_needed() { return {ReassemblyEvent::Kind::KeyframeNeeded}; }

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{kind " << int(s.kind) << " first " << s.first << " count " << s.count << " reason " << int(s.reason)
      << (s.no_recovery ? " no-recovery" : "") << "}";
}

class ReassemblyTest : public ::testing::Test {
 protected:
  Reassembler r{M, 12, PERIOD};
  std::uint64_t now = 1'000'000;

  std::expected<void, ReassemblyError> feed(const std::vector<std::uint8_t>& datagram) {
    const auto parsed = parse_datagram(datagram);
    EXPECT_TRUE(parsed.has_value());
    const auto& v = std::get<VideoDatagram>(*parsed);
    return r.accept_video(v.header, v.payload, now);
  }
  void feed_all(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    for (const auto& d : datagrams) {
      const auto result = feed(d);
      ASSERT_TRUE(result.has_value()) << fmt_reassembly_error(result.error());
    }
  }
  // Takes every queued event; checks the bytes of completed frames and returns their buffers.
  std::vector<Seen> events(bool return_buffers = true) {
    std::vector<Seen> out;
    while (auto e = r.take_event()) {
      Seen s{e->kind};
      if (e->kind == ReassemblyEvent::Kind::Completed) {
        s.first = e->header.frame;
        for (std::uint32_t i = 0; i < e->header.frame_length; ++i) {
          if (e->buffer.data()[i] != frame_byte(e->header.frame, i)) {
            ADD_FAILURE() << "frame " << e->header.frame << " differs at byte " << i;
            break;
          }
        }
        if (return_buffers) r.return_buffer(std::move(e->buffer));
        held.push_back(std::move(e->buffer));
      } else if (e->kind == ReassemblyEvent::Kind::Lost) {
        s = lost(e->first, e->count, e->reason, e->no_recovery);
      }
      out.push_back(s);
    }
    return out;
  }
  // A frame whose shards arrive out of order: opens the reorder window.
  void feed_reversed(std::uint32_t frame) {
    auto datagrams = make_frame({.frame = frame});
    for (auto it = datagrams.rbegin(); it != datagrams.rend(); ++it) ASSERT_TRUE(feed(*it).has_value());
  }
  std::vector<FrameBuffer> held;
};

using Kind = ReassemblyEvent::Kind;

TEST(Reassembly, JitterWaitIsHalfThePeriodWithinBounds) {
  EXPECT_EQ(jitter_wait_for_period(16666), 8333u);
  EXPECT_EQ(jitter_wait_for_period(4166), 4000u);  // 240 fps
  EXPECT_EQ(jitter_wait_for_period(100000), 20000u);  // 10 fps
  EXPECT_EQ(jitter_wait_for_period(8001), 4000u);
  EXPECT_EQ(jitter_wait_for_period(8002), 4001u);
  EXPECT_EQ(Reassembler(M, 1, 16666).jitter_wait(), 8333u);
  EXPECT_EQ(fmt_reassembly_error(ReassemblyError::NoBuffer), "NoBuffer");
}

TEST_F(ReassemblyTest, FramesInOrderCompleteInOrderAtOnce) {
  for (std::uint32_t f = 1; f <= 3; ++f) {
    FrameShape shape;
    shape.frame = f;
    shape.length = 1000 * f + 1176;
    const auto datagrams = make_frame(shape);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
      now += 100;
      ASSERT_TRUE(feed(datagrams[i]).has_value());
      // No extra pop_frames: the datagram that completes a frame delivers it.
      if (i + 1 < datagrams.size()) {
        EXPECT_EQ(r.queued_events(), 0u);
      }
    }
    ASSERT_EQ(r.queued_events(), 1u);
    auto e = r.take_event();
    EXPECT_EQ(e->kind, Kind::Completed);
    EXPECT_EQ(e->header.frame, f);
    EXPECT_EQ(e->header.frame_length, shape.length);
    EXPECT_EQ(e->header.shard_index, 0);
    EXPECT_EQ(e->last_arrival - e->first_arrival, 100u * (datagrams.size() - 1));
    EXPECT_EQ(std::memcmp(e->buffer.data(), make_frame(shape)[0].data() + 24, 1176), 0);
    r.return_buffer(std::move(e->buffer));
  }
  EXPECT_EQ(r.free_buffers(), 12u);
  EXPECT_EQ(r.base(), 4u);
  EXPECT_EQ(r.reorderings(), 0);
}

TEST_F(ReassemblyTest, GapOutsideTheReorderWindowIsLostAtOnce) {
  feed_all(make_frame({.frame = 4}));
  feed_all(make_frame({.frame = 6}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(4), lost(5, 1, LostReason::Superseded), completed(6)}));
}

TEST_F(ReassemblyTest, GapInsideTheReorderWindowWaitsForTheJitterDeadline) {
  feed_reversed(1);  // opens the reorder window
  EXPECT_EQ(r.reorderings(), 2);
  auto three = make_frame({.frame = 3});
  ASSERT_TRUE(feed(three[0]).has_value());
  ASSERT_TRUE(feed(three[1]).has_value());
  // Frame 2 is one behind the latest inside the window: wait for it.
  EXPECT_EQ(events(), (std::vector<Seen>{completed(1)}));
  EXPECT_TRUE(r.pop_frames(now));
  ASSERT_TRUE(r.jitter_deadline().has_value());
  EXPECT_EQ(*r.jitter_deadline(), now + 8333);
  now += 8332;
  EXPECT_TRUE(r.pop_frames(now));
  EXPECT_TRUE(events().empty());
  now += 1;
  EXPECT_FALSE(r.pop_frames(now));
  ASSERT_TRUE(feed(three[2]).has_value());
  EXPECT_EQ(events(), (std::vector<Seen>{lost(2, 1, LostReason::JitterWait), completed(3)}));
}

TEST_F(ReassemblyTest, LateFrameInsideTheReorderWindowStillArrives) {
  feed_reversed(1);
  auto three = make_frame({.frame = 3});
  ASSERT_TRUE(feed(three[0]).has_value());
  ASSERT_TRUE(feed(three[1]).has_value());
  now += 1000;
  feed_all(make_frame({.frame = 2}));  // reordered, within the wait
  EXPECT_EQ(r.reorderings(), 5);
  EXPECT_EQ(events(), (std::vector<Seen>{completed(1), completed(2)}));
  ASSERT_TRUE(feed(three[2]).has_value());
  EXPECT_EQ(events(), (std::vector<Seen>{completed(3)}));
  // A datagram of a frame already passed counts as reordered and is stale.
  EXPECT_EQ(feed(make_frame({.frame = 2})[0]).error(), ReassemblyError::Stale);
}

TEST_F(ReassemblyTest, ConsecutiveLossesMergeIntoOneEvent) {
  feed_all(make_frame({.frame = 9}));
  feed_all(make_frame({.frame = 13}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(9), lost(10, 3, LostReason::Superseded), completed(13)}));
  // A loss carrying the no-recovery flag is reported on its own and stops the merging.
  feed_all(make_frame({.frame = 14}));
  ASSERT_TRUE(feed(make_frame({.frame = 16, .flags = VIDEO_FLAG_KEYFRAME | VIDEO_FLAG_NO_RECOVERY})[0]).has_value());
  feed_all(make_frame({.frame = 18}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(14), lost(15, 1, LostReason::Superseded),
                                         lost(16, 1, LostReason::Superseded, true),
                                         lost(17, 1, LostReason::Superseded), completed(18)}));
}

TEST_F(ReassemblyTest, SupersededCollectingFrameIsLost) {
  auto one = make_frame({.frame = 1, .flags = VIDEO_FLAG_KEYFRAME | VIDEO_FLAG_NO_RECOVERY});
  ASSERT_TRUE(feed(one[0]).has_value());
  feed_all(make_frame({.frame = 2}));
  EXPECT_EQ(events(), (std::vector<Seen>{lost(1, 1, LostReason::Superseded, true), completed(2)}));
  EXPECT_EQ(feed(one[1]).error(), ReassemblyError::Stale);
  EXPECT_EQ(r.free_buffers(), 12u);
}

TEST_F(ReassemblyTest, FarFrameSupersedesAndOversizeFrameFails) {
  auto one = make_frame({.frame = 1});
  ASSERT_TRUE(feed(one[0]).has_value());
  // Frame 9 leaves 1..8 behind: they are given up as one run and 9 gets a slot.
  const auto nine = make_frame({.frame = 9});
  ASSERT_TRUE(feed(nine[0]).has_value());
  EXPECT_EQ(events(), (std::vector<Seen>{lost(1, 8, LostReason::Superseded)}));
  EXPECT_EQ(r.base(), 9u);
  feed_all({nine[1], nine[2]});
  EXPECT_EQ(events(), (std::vector<Seen>{completed(9)}));
  // A frame above the stream's largest fails its slot and, at the base, is reported lost at
  // once (reason 3); its later datagrams are stale.
  const auto big = make_frame({.frame = 10, .length = M + 1});
  EXPECT_EQ(feed(big[0]).error(), ReassemblyError::Oversize);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(10, 1, LostReason::Failed)}));
  EXPECT_EQ(feed(big[1]).error(), ReassemblyError::Stale);
  // Behind a gap the failed frame waits its turn, and its datagrams find it finished.
  feed_reversed(11);
  EXPECT_EQ(events(), (std::vector<Seen>{completed(11)}));
  const auto big2 = make_frame({.frame = 13, .length = M + 1});
  EXPECT_EQ(feed(big2[0]).error(), ReassemblyError::Oversize);
  EXPECT_EQ(feed(big2[1]).error(), ReassemblyError::Finished);
  EXPECT_TRUE(events().empty());
  now += 8333;
  EXPECT_FALSE(r.pop_frames(now));
  EXPECT_EQ(events(), (std::vector<Seen>{lost(12, 1, LostReason::JitterWait), lost(13, 1, LostReason::Failed)}));
  EXPECT_EQ(r.free_buffers(), 12u);
}

TEST_F(ReassemblyTest, DuplicateAndInconsistentDatagrams) {
  auto one = make_frame({.frame = 1});
  ASSERT_TRUE(feed(one[0]).has_value());
  EXPECT_EQ(feed(one[0]).error(), ReassemblyError::Duplicate);
  const auto other = make_frame({.frame = 1, .capture_time = 2000});
  EXPECT_EQ(feed(other[1]).error(), ReassemblyError::Inconsistent);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(1, 1, LostReason::Failed)}));
  EXPECT_EQ(feed(one[1]).error(), ReassemblyError::Stale);
  EXPECT_EQ(r.free_buffers(), 12u);

  // A payload that does not match its shard is refused without harming the frame.
  auto two = make_frame({.frame = 2});
  const auto parsed = parse_datagram(two[0]);
  const auto& v = std::get<VideoDatagram>(*parsed);
  EXPECT_EQ(r.accept_video(v.header, v.payload.first(100), now).error(), ReassemblyError::Inconsistent);
  feed_all(two);
  EXPECT_EQ(events(), (std::vector<Seen>{completed(2)}));
}

TEST_F(ReassemblyTest, ParityRebuildsLostDataShards) {
  // 5 data shards (the last one short) and 2 parity: lose shards 1 and 4.
  const auto frame = make_frame({.frame = 1, .length = 4 * 1176 + 100, .parity = 2});
  ASSERT_EQ(frame.size(), 7u);
  for (std::size_t i : {0, 2, 3, 5}) ASSERT_TRUE(feed(frame[i]).has_value());
  EXPECT_EQ(r.queued_events(), 0u);
  ASSERT_TRUE(feed(frame[6]).has_value());
  EXPECT_EQ(events(), (std::vector<Seen>{completed(1)}));  // bytes checked in events()
  EXPECT_EQ(r.shards_rebuilt(), 2u);
  // Shards arriving after the repair find the frame finished.
  EXPECT_EQ(feed(frame[1]).error(), ReassemblyError::Stale);

  // Three lost with two parity: not repairable, and superseded by the next frame.
  const auto two = make_frame({.frame = 2, .length = 4 * 1176 + 100, .parity = 2});
  for (std::size_t i : {0, 1, 5, 6}) ASSERT_TRUE(feed(two[i]).has_value());
  EXPECT_EQ(r.slot_state(2), SlotState::Collecting);
  // The late shard of frame 1 opened the reorder window, so frame 3 does not supersede 2;
  // frame 4 does.
  feed_all(make_frame({.frame = 3}));
  EXPECT_TRUE(events().empty());
  feed_all(make_frame({.frame = 4}));
  EXPECT_EQ(events(), (std::vector<Seen>{lost(2, 1, LostReason::Superseded), completed(3), completed(4)}));
}

TEST_F(ReassemblyTest, FinishedFrameIsNeverThrownAwayByAnOversizeDatagram) {
  feed_reversed(0);  // the reorder window keeps frame 1 from being superseded by 2
  EXPECT_EQ(events(), (std::vector<Seen>{completed(0)}));
  auto one = make_frame({.frame = 1});
  ASSERT_TRUE(feed(one[0]).has_value());
  feed_all(make_frame({.frame = 2}));
  EXPECT_EQ(r.slot_state(2), SlotState::Complete);
  // A datagram for frame 2 whose header claims more than M bytes.
  VideoHeader h;
  h.frame = 2;
  h.frame_length = M + 1;
  h.flags = VIDEO_FLAG_KEYFRAME;
  std::vector<std::uint8_t> payload(1176);
  EXPECT_EQ(r.accept_video(h, payload, now).error(), ReassemblyError::Finished);
  EXPECT_EQ(r.slot_state(2), SlotState::Complete);
  feed_all({one[1], one[2]});
  EXPECT_EQ(events(), (std::vector<Seen>{completed(1), completed(2)}));
}

TEST_F(ReassemblyTest, ExpiryCountsFromTheLatestDatagram) {
  const auto big = make_frame({.frame = 1, .length = 40 * 1176});
  const std::uint64_t wait = 8333;
  // Datagrams trickle in 5 ms apart, 200 ms in all: far longer than the wait since the first.
  for (std::size_t i = 0; i + 1 < big.size(); ++i) {
    now += 5000;
    ASSERT_TRUE(feed(big[i]).has_value());
    r.expire_slots(now, wait);
    r.pop_frames(now);
    ASSERT_EQ(r.slot_state(1), SlotState::Collecting) << i;
  }
  EXPECT_EQ(r.next_deadline(), now + wait);
  now += wait - 1;
  r.expire_slots(now, wait);
  EXPECT_EQ(r.slot_state(1), SlotState::Collecting);
  now += 1;
  r.expire_slots(now, wait);
  EXPECT_EQ(r.slot_state(1), SlotState::Expired);
  r.pop_frames(now);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(1, 1, LostReason::JitterWait)}));
  EXPECT_EQ(r.free_buffers(), 12u);
  EXPECT_FALSE(r.next_deadline().has_value());
}

TEST_F(ReassemblyTest, FarJumpAheadRestartsTheWindow) {
  feed_all(make_frame({.frame = 100}));
  auto one = make_frame({.frame = 101});
  ASSERT_TRUE(feed(one[0]).has_value());
  feed_all(make_frame({.frame = 100 + 65536}));  // not more than 65536 ahead: a plain gap
  EXPECT_EQ(events(), (std::vector<Seen>{completed(100), lost(101, 65535, LostReason::Superseded), completed(100 + 65536)}));
  feed_all(make_frame({.frame = 100 + 65536 + 65537}));
  EXPECT_EQ(events(), (std::vector<Seen>{keyframe_needed(), completed(100 + 65536 + 65537)}));
  EXPECT_EQ(r.free_buffers(), 12u);
}

TEST_F(ReassemblyTest, ThreeFramesFarBehindRestartAtTheLowestOnce) {
  feed_all(make_frame({.frame = 5000}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(5000)}));
  EXPECT_EQ(feed(make_frame({.frame = 12})[0]).error(), ReassemblyError::Stale);
  EXPECT_EQ(feed(make_frame({.frame = 12})[1]).error(), ReassemblyError::Stale);  // same id again
  EXPECT_EQ(feed(make_frame({.frame = 10})[0]).error(), ReassemblyError::Stale);
  EXPECT_TRUE(events().empty());
  // The third different id restarts the window at 10 with 12 as the latest; the frames
  // before the latest whose datagrams were refused are lost.
  EXPECT_EQ(feed(make_frame({.frame = 11})[0]).error(), ReassemblyError::Stale);
  EXPECT_EQ(r.latest(), 12u);
  EXPECT_EQ(r.base(), 12u);
  EXPECT_EQ(events(), (std::vector<Seen>{keyframe_needed(), lost(10, 2, LostReason::Superseded)}));
  feed_all(make_frame({.frame = 12}));
  feed_all(make_frame({.frame = 13}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(12), completed(13)}));
}

TEST_F(ReassemblyTest, StragglerAfterARestartDoesNotRestartAgain) {
  feed_all(make_frame({.frame = 3000}));
  for (std::uint32_t f : {100u, 200u, 300u}) (void)feed(make_frame({.frame = f})[0]);
  // Restarted at 100 with 300 as the latest; the new numbering runs on from 300.
  for (std::uint32_t f = 301; f < 2400; f += 7) {
    feed_all(make_frame({.frame = f}));
    (void)events();
  }
  // Long after, one old straggler far behind: it alone must not restart the window.
  EXPECT_EQ(feed(make_frame({.frame = 50})[0]).error(), ReassemblyError::Stale);
  EXPECT_TRUE(events().empty());
}

TEST_F(ReassemblyTest, PoolExhaustionFailsTheFrame) {
  for (std::uint32_t f = 1; f <= 12; ++f) feed_all(make_frame({.frame = f}));
  EXPECT_EQ(events(false).size(), 12u);  // the decoder holds all twelve buffers
  EXPECT_EQ(r.free_buffers(), 0u);
  const auto thirteen = make_frame({.frame = 13});
  EXPECT_EQ(feed(thirteen[0]).error(), ReassemblyError::NoBuffer);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(13, 1, LostReason::Failed)}));
  EXPECT_EQ(feed(thirteen[1]).error(), ReassemblyError::Stale);
  ASSERT_TRUE(r.return_buffer(std::move(held[0])));
  feed_all(make_frame({.frame = 14}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(14)}));
  // A buffer of another size, or one more than the pool had, is not taken.
  EXPECT_FALSE(r.return_buffer(FrameBuffer(100)));
  for (std::size_t i = 1; i < held.size(); ++i) r.return_buffer(std::move(held[i]));
  EXPECT_EQ(r.free_buffers(), 12u);
  EXPECT_FALSE(r.return_buffer(FrameBuffer(r.buffer_size())));
}

TEST_F(ReassemblyTest, FullEventQueueDropsNewEventsAndKeepsTheirBuffers) {
  Reassembler big(M, 40, PERIOD);
  auto feed_big = [&](std::uint32_t frame) {
    for (const auto& d : make_frame({.frame = frame})) {
      const auto parsed = parse_datagram(d);
      const auto& v = std::get<VideoDatagram>(*parsed);
      ASSERT_TRUE(big.accept_video(v.header, v.payload, now).has_value());
    }
  };
  for (std::uint32_t f = 1; f <= 32; ++f) feed_big(f);
  EXPECT_EQ(big.queued_events(), 32u);
  EXPECT_EQ(big.free_buffers(), 40u - 32u);
  feed_big(33);  // the 33rd event is dropped and its buffer is back
  EXPECT_EQ(big.queued_events(), 32u);
  EXPECT_EQ(big.free_buffers(), 40u - 32u);
  EXPECT_EQ(big.base(), 34u);
  auto first = big.take_event();
  EXPECT_EQ(first->header.frame, 1u);
  big.drop_event(std::move(*first));
  EXPECT_EQ(big.free_buffers(), 40u - 31u);
  big.reset();
  EXPECT_EQ(big.free_buffers(), 40u);
  EXPECT_EQ(big.queued_events(), 0u);
}

TEST_F(ReassemblyTest, OtherGenerationIsDroppedAndTheWindowRebased) {
  feed_reversed(4);  // the reorder window keeps frame 5 from being superseded by 6
  (void)events();
  auto old_gen = make_frame({.frame = 5, .generation = 1});
  ASSERT_TRUE(feed(old_gen[0]).has_value());
  auto new_gen = make_frame({.frame = 6, .generation = 2});
  ASSERT_TRUE(feed(new_gen[1]).has_value());
  ASSERT_TRUE(feed(new_gen[0]).has_value());
  r.announce_sent(6);
  r.drop_other_generation(2);
  EXPECT_EQ(r.base(), 6u);
  EXPECT_EQ(r.slot_state(5), SlotState::Free);
  EXPECT_EQ(r.free_buffers(), 11u);
  ASSERT_TRUE(feed(new_gen[2]).has_value());
  EXPECT_EQ(events(), (std::vector<Seen>{completed(6)}));
  // With nothing left the window closes, and the next datagram opens a new one.
  r.drop_other_generation(3);
  EXPECT_FALSE(r.window_active());
  EXPECT_FALSE(r.latest().has_value());
  feed_all(make_frame({.frame = 900, .generation = 3}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(900)}));
}

TEST_F(ReassemblyTest, AnnouncedFramesAreGivenUp) {
  feed_all(make_frame({.frame = 1}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(1)}));
  r.announce_sent(4);
  EXPECT_EQ(r.announced(), 4u);
  EXPECT_FALSE(r.pop_frames(now));
  EXPECT_EQ(events(), (std::vector<Seen>{lost(2, 3, LostReason::Announced)}));
  EXPECT_EQ(r.base(), 5u);
  // A far announcement (within a restart's distance) is one step, not one per frame.
  r.announce_sent(60'004);
  r.pop_frames(now);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(5, 60'000, LostReason::Announced)}));
}

TEST_F(ReassemblyTest, AnnouncementTooFarAheadIsIgnored) {
  feed_all(make_frame({.frame = 0}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(0)}));
  // Half the numbering away: neither before nor after; it once walked the base round forever.
  for (const std::uint32_t far : {0x8000'0000u, 65537u, 0x7FFF'FFFFu}) {
    r.announce_sent(far);
    EXPECT_FALSE(r.pop_frames(now));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(r.base(), 1u);
  }
  // As far as a restart allows is still taken.
  r.announce_sent(65536);
  r.pop_frames(now);
  EXPECT_EQ(events(), (std::vector<Seen>{lost(1, 65536, LostReason::Announced)}));
  EXPECT_EQ(r.base(), 65537u);
  feed_all(make_frame({.frame = 65537}));  // more than 65536 after the latest seen: a restart
  EXPECT_EQ(events(), (std::vector<Seen>{keyframe_needed(), completed(65537)}));
}

TEST_F(ReassemblyTest, ResetReturnsEveryBuffer) {
  ASSERT_TRUE(feed(make_frame({.frame = 1})[0]).has_value());
  feed_all(make_frame({.frame = 2}));
  ASSERT_TRUE(feed(make_frame({.frame = 3})[0]).has_value());
  EXPECT_LT(r.free_buffers(), 12u);
  r.reset();
  EXPECT_EQ(r.free_buffers(), 12u);
  EXPECT_EQ(r.queued_events(), 0u);
  EXPECT_FALSE(r.window_active());
  feed_all(make_frame({.frame = 70000}));
  EXPECT_EQ(events(), (std::vector<Seen>{completed(70000)}));
}

}  // namespace
}  // namespace glw
