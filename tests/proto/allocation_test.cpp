// The per-datagram paths allocate nothing: parsing, encoding, fragmenting, reassembling.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "proto/datagram.hpp"
#include "proto/reassembly.hpp"
#include "proto/replay_window.hpp"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace glw {
namespace {

TEST(NoAllocation, OnThePerDatagramPaths) {
  Reassembler r(4 * 1176, 4, 16666);
  std::vector<std::uint8_t> frame(3 * 1176 + 5, 7);
  std::vector<std::uint8_t> out(6 * 1200);
  std::vector<std::uint8_t> control(1200);
  VideoHeader tmpl;
  tmpl.flags = VIDEO_FLAG_KEYFRAME;
  ReplayWindow replay;

  // The counter sees allocations.
  counting = true;
  int* volatile probe = new int(1);
  delete probe;
  counting = false;
  ASSERT_EQ(allocations.exchange(0), 1);

  counting = true;
  std::uint64_t now = 1000;
  std::size_t completed = 0;
  for (std::uint32_t f = 1; f <= 20; ++f) {
    tmpl.frame = f;
    const auto fragmented = fragment_frame(tmpl, frame, out);
    ASSERT_TRUE(fragmented.has_value());
    for (std::uint32_t i = 0; i < fragmented->data_shards; ++i) {
      const std::size_t len = i + 1 == fragmented->data_shards ? fragmented->last_datagram_length : 1200;
      const auto parsed = parse_datagram(std::span(out).subspan(std::size_t{i} * 1200, len));
      ASSERT_TRUE(parsed.has_value());
      const auto& v = std::get<VideoDatagram>(*parsed);
      ASSERT_TRUE(r.accept_video(v.header, v.payload, now += 10).has_value());
      ASSERT_TRUE(replay.accept(f * 10 + i));
    }
    while (auto e = r.take_event()) {
      completed += e->kind == ReassemblyEvent::Kind::Completed;
      r.drop_event(std::move(*e));
    }
    ASSERT_TRUE(encode_message(Ping{}, control).has_value());
    ASSERT_TRUE(parse_datagram(std::span(control).first(48)).has_value());
    ASSERT_TRUE(encode_message(Config{}, control).has_value());
    ASSERT_TRUE(parse_datagram(control).has_value());
  }
  r.expire_slots(now, 1);
  r.pop_frames(now);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(completed, 20u);
}

}  // namespace
}  // namespace glw
