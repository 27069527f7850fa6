// The audio render thread on WASAPI under Wine: without a sound server it warns once and keeps
// draining; with PULSE_SERVER naming a private server it plays into that server's null sink.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.hpp"
#include "viewer/audio_render.hpp"

namespace glw {
namespace {

struct CountingClock final : Clock {
  std::function<void()> on_sleep;
  std::uint64_t now_us() override { return system_clock().now_us(); }
  void sleep_until_us(std::uint64_t deadline) override {
    system_clock().sleep_until_us(deadline);
    if (on_sleep) on_sleep();
  }
};

std::shared_ptr<StreamShared> stream() {
  return new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
}

TEST(WasapiOutput, WithoutASoundServerWarnsOnceAndKeepsDraining) {
  if (std::getenv("GLW_PULSE_NULL_SINK") != nullptr) GTEST_SKIP() << "a sound server is set up for this run";
  auto s = stream();
  auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  std::vector<std::string> logs;
  auto deps = system_audio_deps();
  CountingClock clock;
  int sleeps = 0;
  clock.on_sleep = [&] {
    if (++sleeps == 25) {
      s->raise_stop();
    } else {
      (void)producer.push(AudioSlot{});
    }
  };
  deps.clock = &clock;
  deps.log = [&](LogLevel, const std::string& l) { logs.push_back(l); };
  EXPECT_TRUE(run_audio_render(*s, consumer, deps).has_value());
  std::size_t warnings = 0;
  for (const auto& l : logs)
    if (l.starts_with("audio: no output (") && l.ends_with("); trying again every second")) ++warnings;
  EXPECT_EQ(warnings, 1u);
  EXPECT_FALSE(consumer.pop().has_value());
}

TEST(WasapiOutput, PlaysIntoTheNullSinkOfAPrivateServer) {
  if (std::getenv("GLW_PULSE_NULL_SINK") == nullptr) GTEST_SKIP() << "no private sound server for this run";
  auto s = stream();
  auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  std::mutex mutex;
  std::vector<std::string> logs;
  auto deps = system_audio_deps();
  deps.log = [&](LogLevel, const std::string& l) {
    std::lock_guard lock(mutex);
    logs.push_back(l);
  };
  std::thread render([&] { EXPECT_TRUE(run_audio_render(*s, consumer, deps).has_value()); });
  // Two seconds of a 1 kHz tone, one packet per 5 ms of real time.
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::uint32_t> last_pushed;
  for (std::uint32_t seq = 0; seq < 400; ++seq) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(5000ull * seq));
    AudioSlot slot;
    slot.sequence = seq;
    slot.frame_count = 240;
    for (std::uint32_t i = 0; i < 240; ++i) {
      const auto v = static_cast<std::uint16_t>(
          static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * (seq * 240.0 + i) / 48.0))));
      for (int b = 0; b < 4; b += 2) {
        slot.samples[4 * i + b] = static_cast<std::uint8_t>(v);
        slot.samples[4 * i + b + 1] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    if (!producer.push(slot)) last_pushed = seq;
  }
  s->raise_stop();
  render.join();
  // What the render thread had not yet taken when the stop came.
  unsigned queued = 0;
  while (consumer.pop()) ++queued;
  std::lock_guard lock(mutex);
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs.front().starts_with("audio: playing on the default output, ")) << logs.front();
  for (const auto& l : logs) {
    EXPECT_FALSE(l.starts_with("audio: no output")) << l;
    EXPECT_FALSE(l.starts_with("audio: playback stopped")) << l;
  }
  // Every packet is accounted for. A busy machine can stall Wine's sound driver long enough
  // for the ring to overflow; those packets count as lost, never as silently missing. The stop
  // follows the last packet at once, so a slow last turn of the render thread leaves the last
  // few queued, and a full ring at the very end refuses them (no later packet shows the gap).
  ASSERT_TRUE(last_pushed.has_value());
  unsigned played = 0, lost = 0, late = 0;
  ASSERT_EQ(std::sscanf(logs.back().c_str(), "audio: %u packets, %u lost, %u late", &played, &lost, &late), 3)
      << logs.back();
  EXPECT_EQ(played + lost + queued, *last_pushed + 1) << logs.back() << "; " << queued << " still queued";
  EXPECT_GE(played, 100u) << logs.back();
}

}  // namespace
}  // namespace glw
