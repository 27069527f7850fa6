// The per-datagram paths allocate nothing: parsing, encoding, fragmenting, reassembling.
#include <gtest/gtest.h>

#include <vector>

#include "proto/datagram.hpp"
#include "proto/reassembly.hpp"
#include "proto/replay_window.hpp"
#include "support/allocation_counter.hpp"

namespace glw {
namespace {

TEST(NoAllocation, OnThePerDatagramPaths) {
  Reassembler r(4 * 1176, 4, 16666);
  // 3 * 1176 + 5 bytes split into four data shards, the last one carrying 5 bytes. The out buffer
  // leaves room for six 1200-byte datagrams.
  std::vector<std::uint8_t> frame(3 * 1176 + 5, 7);
  std::vector<std::uint8_t> out(6 * 1200);
  std::vector<std::uint8_t> control(1200);
  VideoHeader tmpl;
  tmpl.flags = VIDEO_FLAG_KEYFRAME;
  ReplayWindow replay;

  // The counter sees allocations.
  ASSERT_EQ(test::count_allocations([] {
              // The volatile pointer keeps the new/delete pair from being optimised away, so a
              // working counter must see exactly one allocation.
              int* volatile probe = new int(1);
              delete probe;
            }),
            1);

  std::uint64_t now = 1000;
  std::size_t completed = 0;
  const long allocations = test::count_allocations([&] {
    for (std::uint32_t f = 1; f <= 20; ++f) {
      tmpl.frame = f;
      const auto fragmented = fragment_frame(tmpl, frame, out);
      ASSERT_TRUE(fragmented.has_value());
      for (std::uint32_t i = 0; i < fragmented->data_shards; ++i) {
        // Every datagram but the last fills its full 1200-byte slot.
        const std::size_t len = i + 1 == fragmented->data_shards ? fragmented->last_datagram_length : 1200;
        const auto parsed = parse_datagram(std::span(out).subspan(std::size_t{i} * 1200, len));
        ASSERT_TRUE(parsed.has_value());
        const auto& v = std::get<VideoDatagram>(*parsed);
        // The clock steps 10 units per datagram.
        ASSERT_TRUE(r.accept_video(v.header, v.payload, now += 10).has_value());
        // The numbers f * 10 + i stay unique and rising, because i never exceeds 3.
        ASSERT_TRUE(replay.accept(f * 10 + i));
      }
      // Drains every event and hands each one back through drop_event, counting completed frames.
      while (auto e = r.take_event()) {
        completed += e->kind == ReassemblyEvent::Kind::Completed;
        r.drop_event(std::move(*e));
      }
      ASSERT_TRUE(encode_message(Ping{}, control).has_value());
      // The Ping is read from its 48 encoded bytes. The Config is read from the whole 1200-byte
      // buffer.
      ASSERT_TRUE(parse_datagram(std::span(control).first(48)).has_value());
      ASSERT_TRUE(encode_message(Config{}, control).has_value());
      ASSERT_TRUE(parse_datagram(control).has_value());
    }
    // Expiry and popping run inside the counted region too, after all twenty frames.
    r.expire_slots(now, 1);
    r.pop_frames(now);
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(completed, 20u);
}

}  // namespace
}  // namespace glw
