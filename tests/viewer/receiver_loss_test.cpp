// The loss the viewer reports and shows, against what the host sent: datagrams that a Pong
// overtook arrive late and are not lost; those that overtook the Pong are not counted against
// it; a Pong that came late keeps the newer count; and over a lossy, jittery wire every Ping
// reports exactly what has not arrived, and the shown loss is the wire's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>

#include "frame_maker.hpp"
#include "receiver_harness.hpp"
#include "viewer/loss_meter.hpp"

namespace glw {
namespace {

using test::FrameShape;
using test::ReceiverHarness;
using test::stream_config;

// What the host's sender sends, in order: its packet number is the place in this list (from 1).
struct HostSends {
  struct Item {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> video;  // its place among the Video datagrams
  };
  std::vector<Item> items;
  std::uint32_t video_sent = 0;

  // Frame `f`'s datagrams; returns the numbers they get.
  std::vector<std::uint64_t> frame(std::uint32_t f, std::uint32_t datagrams = 3) {
    std::vector<std::uint64_t> numbers;
    for (auto& d : test::frame_datagrams(FrameShape{.frame = f, .length = datagrams * 1176})) {
      items.push_back({std::move(d), video_sent++});
      numbers.push_back(items.size());
    }
    return numbers;
  }
  std::uint64_t pong() { return message(pong_of(video_sent)); }
  std::uint64_t message(const Message& m) {
    items.push_back({test::encoded(m), std::nullopt});
    return items.size();
  }
  static Pong pong_of(std::uint32_t sent) {
    Pong p;
    p.generation = 1;
    p.flags = PONG_FLAG_NO_VIDEO_YET;  // announces no frames: only the counts matter here
    p.datagrams_sent = sent;
    return p;
  }
  void arrive(ReceiverHarness& h, std::uint64_t number) const { h.inner(items.at(number - 1).bytes, number); }
};

// The next Ping, forced by its report interval.
Ping next_ping(ReceiverHarness& h) {
  h.advance(1'000'000);
  h.clear_sent();
  h.tick();
  const auto pings = h.sent<Ping>();
  return pings.empty() ? Ping{} : pings.back();
}

TEST(ReceiverLoss, APingReportsWhatWasSentBeforeItsPongAndNeverArrived) {
  struct Case {
    const char* name;
    // Builds the host's sends and delivers them in the wire's order.
    void (*run)(ReceiverHarness&, HostSends&);
    std::uint32_t echo, lost;
  };
  const Case cases[] = {
      {"datagrams sent after the Pong do not hide a loss before it",
       [](ReceiverHarness& h, HostSends& s) {
         const auto f1 = s.frame(1);
         const auto p = s.pong();
         const auto f2 = s.frame(2);
         for (auto n : {f1[0], f1[1], p, f2[0], f2[1], f2[2]}) s.arrive(h, n);  // f1[2] lost
       },
       3, 1},
      {"datagrams that overtook the Pong are not counted against it",
       [](ReceiverHarness& h, HostSends& s) {
         const auto f1 = s.frame(1);
         const auto p = s.pong();
         const auto f2 = s.frame(2);
         for (auto n : {f1[0], f1[2], f2[0], f2[1], p, f2[2]}) s.arrive(h, n);  // f1[1] lost
       },
       3, 1},
      {"a datagram the Pong overtook is late, not lost",
       [](ReceiverHarness& h, HostSends& s) {
         const auto f1 = s.frame(1);
         const auto p = s.pong();
         for (auto n : {f1[0], f1[1], p, f1[2]}) s.arrive(h, n);
       },
       3, 0},
      {"a Pong that arrives after a newer one keeps the newer count",
       [](ReceiverHarness& h, HostSends& s) {
         const auto f1 = s.frame(1);
         const auto p1 = s.pong();
         const auto f2 = s.frame(2);
         const auto p2 = s.pong();
         for (auto n : {f1[0], f1[1], f1[2], f2[0], f2[2], p2, p1}) s.arrive(h, n);  // f2[1] lost
       },
       6, 1},
      {"the old epoch's late Pong counts for nothing in the new one",
       [](ReceiverHarness& h, HostSends& s) {
         const auto f1 = s.frame(1);
         const auto old_pong = s.pong();
         const auto config = s.message(Message{stream_config(1, 2)});
         s.video_sent = 0;  // the host counts the new epoch from zero
         const auto f2 = s.frame(2);
         const auto p = s.pong();
         for (auto n : {f1[0], f1[1], f1[2], config, f2[0], f2[1], p, old_pong, f2[2]}) s.arrive(h, n);
       },
       3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverHarness h;
    HostSends sends;
    c.run(h, sends);
    const Ping ping = next_ping(h);
    EXPECT_EQ(ping.pong_datagrams_echo, c.echo);
    EXPECT_EQ(ping.datagrams_lost, c.lost);
  }
}

// Twenty seconds at 60 frames a second of ten datagrams each, a Pong after every frame, one
// Video datagram in a hundred and one Pong in seven lost, and every datagram 16 to 24 ms on the
// way, so that datagrams and Pongs pass each other all the time.
TEST(ReceiverLoss, OverALossyJitteryWireEveryPingIsExactAndTheShownLossIsTheWires) {
  ReceiverHarness h(stream_config(), 0);
  HostSends sends;
  struct Arrival {
    std::uint64_t at;
    std::uint64_t number;
  };
  std::vector<Arrival> arrivals;
  std::vector<std::uint64_t> video_arrival;  // by place among the Video datagrams; 0: never
  std::mt19937 random(20261215);
  std::uniform_int_distribution<std::uint64_t> transit(16'000, 24'000);
  constexpr std::uint64_t FRAME_US = 16'667;
  constexpr std::uint32_t FRAMES = 60 * 20;
  const std::uint64_t start = h.now() + 1000;
  std::uint32_t pongs = 0;
  for (std::uint32_t f = 1; f <= FRAMES; ++f) {
    const std::uint64_t sent_at = start + (f - 1) * FRAME_US;
    const auto numbers = sends.frame(f, 10);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      const std::uint32_t place = *sends.items[numbers[i] - 1].video;
      const bool lost = place % 100 == 37;
      video_arrival.push_back(lost ? 0 : sent_at + i * 50 + transit(random));
      if (!lost) arrivals.push_back({video_arrival.back(), numbers[i]});
    }
    const auto pong = sends.pong();
    if (pongs++ % 7 != 3) arrivals.push_back({sent_at + numbers.size() * 50 + transit(random), pong});
  }
  std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

  // What a Ping sent at `t` should say for the count `echo`: those sent before that had not
  // arrived by then.
  const auto missing = [&](std::uint32_t echo, std::uint64_t t) {
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < echo && i < video_arrival.size(); ++i)
      if (video_arrival[i] == 0 || video_arrival[i] > t) ++n;
    return n;
  };
  std::size_t pings_checked = 0;
  std::uint64_t next_tick = start;
  const auto tick_until = [&](std::uint64_t until) {
    while (next_tick < until) {
      h.link.t = std::max(h.link.t, next_tick);
      h.clear_sent();
      h.tick();
      for (const auto& [at, ping] : h.link.sent_of<Ping>()) {
        ++pings_checked;
        EXPECT_EQ(ping.datagrams_lost, missing(ping.pong_datagrams_echo, at)) << "Ping at " << at - start << " us";
      }
      // The decoder takes every frame and hands its buffer back.
      for (auto& e : h.decoded())
        if (!e.is_size_marker()) (void)h.returns.first.push(std::move(e));
      next_tick += 10'000;
    }
  };
  for (const auto& a : arrivals) {
    tick_until(a.at);
    h.link.t = std::max(h.link.t, a.at);
    sends.arrive(h, a.number);
  }
  tick_until(arrivals.back().at + 1'100'000);
  EXPECT_GE(pings_checked, 19u);

  // The shown loss covers the last ten seconds: 6000 datagrams, 60 of them lost.
  const std::uint32_t shown = h.stream->stat(ReceiverStat::LossPerMille);
  EXPECT_GE(shown, 9u);
  EXPECT_LE(shown, 11u);
  const std::regex line(R"(loss (\d+)\.(\d)% of (\d+) datagrams in the last 10 s)");
  std::size_t lines = 0;
  for (const auto& l : h.logs) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    ++lines;
    const int per_mille = std::stoi(m[1]) * 10 + std::stoi(m[2]);
    EXPECT_GE(per_mille, 9) << l;
    EXPECT_LE(per_mille, 11) << l;
    EXPECT_GE(std::stoul(m[3]), 5900u) << l;
  }
  EXPECT_EQ(lines, 2u);
}

TEST(LossMeter, APongIsReportedOnceTheDatagramsItOvertookHaveHadTimeToArrive) {
  LossMeter meter;
  constexpr std::uint64_t T = 1'000'000;
  for (std::uint64_t n = 1; n <= 3; ++n) meter.video(n);
  ASSERT_TRUE(meter.pong(4, 5, T));  // sent after four datagrams; the fourth is still on its way
  EXPECT_EQ(meter.report(T + 10'000).sent, 0u);  // not settled: the Ping says nothing new yet
  meter.video(4);
  const auto settled = meter.report(T + LossMeter::SETTLE_US);
  EXPECT_EQ(settled.sent, 4u);
  EXPECT_EQ(settled.lost, 0u);
  EXPECT_FALSE(meter.pong(2, 3, T + LossMeter::SETTLE_US));  // an older Pong, overtaken
  EXPECT_EQ(meter.report(T + 2 * LossMeter::SETTLE_US).sent, 4u);
}

TEST(LossMeter, TheShownLossCoversTheLastTenSecondsOnly) {
  LossMeter meter;
  std::uint64_t number = 1, t = 0;
  std::uint32_t sent = 0;
  // One second: `datagrams` sent, `lost` of them never arrive, then a Pong.
  const auto second = [&](std::uint32_t datagrams, std::uint32_t lost) {
    for (std::uint32_t i = 0; i < datagrams; ++i, ++number)
      if (i >= lost) meter.video(number);
    sent += datagrams;
    (void)meter.pong(sent, number++, t);
    t += 1'000'000;
    return meter.close_second(t);
  };
  for (int s = 0; s < 5; ++s) EXPECT_EQ(second(1000, 100).per_mille, 100u);  // 10 % for five seconds
  LossMeter::Span span;
  for (int s = 0; s < 5; ++s) span = second(1000, 0);
  EXPECT_EQ(span.per_mille, 50u);  // half of the ten seconds at 10 %
  EXPECT_EQ(span.datagrams, 10'000u);
  for (int s = 0; s < 5; ++s) span = second(1000, 0);
  EXPECT_EQ(span.per_mille, 0u);  // the lossy seconds have left the span
  span = second(0, 0);
  EXPECT_EQ(span.per_mille, 0u);
  EXPECT_EQ(span.datagrams, 9000u);
  for (int s = 0; s < 10; ++s) span = second(0, 0);
  EXPECT_EQ(span.datagrams, 0u);  // nothing sent in ten seconds: nothing lost
  meter.reset();
  EXPECT_EQ(meter.report(t).sent, 0u);
  EXPECT_EQ(meter.report(t).lost, 0u);
}

}  // namespace
}  // namespace glw
