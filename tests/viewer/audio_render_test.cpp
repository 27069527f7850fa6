/*
 * Tests the audio render loop against a fake device whose time moves only when the loop waits on
 * an output or sleeps without one. FakeDevice holds all the state the fakes share: the time, each
 * open attempt and when it began, the scripted failures, the samples played and the stream whose
 * stop flag ends the run. FakeOutput and DeviceClock both count down turns_left and raise the stop
 * once it reaches zero, which is what lets run_audio_render return. run wires the fake open,
 * watcher and log into AudioRenderDeps and gathers the log lines. The tests then check retry
 * spacing, priming, counting and reopening.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "platform/clock.hpp"
#include "viewer/audio_render.hpp"

namespace glw {
namespace {

// A device on the fake clock: each wait is one 10 ms period in which it plays 480 frames.
struct FakeDevice {
  // Fake time in microseconds; DeviceClock::now_us reads it, and FakeOutput::wait,
  // DeviceClock::sleep_until_us and failing opens advance it.
  std::uint64_t t = 1'000'000;
  int opens = 0;
  int failing_opens = 0;   // opens that fail before one succeeds
  std::uint64_t failure_takes_us = 0;  // how long a failing open waits for its answer
  std::vector<std::uint64_t> opened_at;
  // -1 never matches, because writes counts up from 0; any other value fails the write whose
  // zero-based index equals it.
  int fail_write_at = -1;  // write number that fails
  int writes = 0;
  bool changed = false;
  std::vector<std::int16_t> played;
  // Loop turns left before the stop is raised; each output wait or clock sleep takes one, and
  // stream must be set before run because both dereference it.
  int turns_left = 0;
  std::shared_ptr<StreamShared> stream;
};

class FakeOutput : public AudioOutput {
 public:
  explicit FakeOutput(FakeDevice& d) : d_(d) {}
  // 960 frames at 480 frames per 10 ms period is 20 ms, the buffer length the opening log line
  // reports.
  std::uint32_t buffer_frames() const override { return 960; }
  // Always one period's worth, so each turn of a playing loop can write 480 frames and then wait.
  IoResult<std::uint32_t> writable_frames() override { return 480u; }
  IoResult<void> write(std::span<const std::int16_t> samples) override {
    // The comparison uses the count before the increment, so fail_write_at = 1 fails the second
    // write and the first still plays.
    if (d_.writes++ == d_.fail_write_at) return std::unexpected(IoError::other("device unplugged"));
    d_.played.insert(d_.played.end(), samples.begin(), samples.end());
    return {};
  }
  bool wait(std::uint32_t) override {
    d_.t += 10'000;
    // Also raises the stop when turns_left was already at or below zero, so a run cannot go on
    // past its budget.
    if (--d_.turns_left <= 0) d_.stream->raise_stop();
    return true;
  }

 private:
  FakeDevice& d_;
};

class FakeWatcher : public DefaultOutputWatcher {
 public:
  explicit FakeWatcher(FakeDevice& d) : d_(d) {}
  // Reports a pending change once and clears it, so a single change leads to a single reopen.
  bool take_changed() override { return std::exchange(d_.changed, false); }

 private:
  FakeDevice& d_;
};

struct Run {
  std::vector<std::string> logs;
};

// Each sleep is one turn of the loop without an output.
class DeviceClock final : public Clock {
 public:
  explicit DeviceClock(FakeDevice& d) : d_(d) {}
  std::uint64_t now_us() override { return d_.t; }
  void sleep_until_us(std::uint64_t deadline) override {
    // A deadline already passed leaves the time as it is, so the clock never moves backwards.
    d_.t = std::max(d_.t, deadline);
    if (--d_.turns_left <= 0) d_.stream->raise_stop();
  }

 private:
  FakeDevice& d_;
};

Run run(FakeDevice& d, RingConsumer<AudioSlot>& ring, bool watcher_works = true) {
  Run r;
  DeviceClock clock(d);
  AudioRenderDeps deps;
  deps.clock = &clock;
  // Each attempt records its start time; a failing one spends failure_takes_us of fake time before
  // returning its error, which is what the spacing test measures against.
  deps.open = [&](const StopCheck&) -> IoResult<std::unique_ptr<AudioOutput>> {
    ++d.opens;
    d.opened_at.push_back(d.t);
    if (d.failing_opens > 0) {
      --d.failing_opens;
      d.t += d.failure_takes_us;
      return std::unexpected(IoError::other("no endpoint"));
    }
    return std::make_unique<FakeOutput>(d);
  };
  deps.watch = [&](const StopCheck&) -> IoResult<std::unique_ptr<DefaultOutputWatcher>> {
    if (!watcher_works) return std::unexpected(IoError::other("no notifications"));
    return std::make_unique<FakeWatcher>(d);
  };
  deps.log = [&](LogLevel, const std::string& l) { r.logs.push_back(l); };
  // Ending by the stop flag still counts as success for run_audio_render.
  EXPECT_TRUE(run_audio_render(*d.stream, ring, deps).has_value());
  return r;
}

std::shared_ptr<StreamShared> stream() {
  return new_stream_shared(std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint8_t>>(100));
}

// "Trying again every second": each attempt starts a second after the one before it started,
// however long that one waited for its answer, and at once after one that took longer.
TEST(AudioRender, WithoutAnOutputWarnsOnceDrainsAndRetriesEverySecond) {
  // Three answer times: none, 0.6 s (shorter than the one-second spacing) and 2.5 s (longer), so
  // the expected gaps are 1 s, 1 s and 2.5 s.
  for (const std::uint64_t takes : {std::uint64_t{0}, std::uint64_t{600'000}, std::uint64_t{2'500'000}}) {
    SCOPED_TRACE(takes);
    FakeDevice d;
    d.stream = stream();
    // Three opens fail and the fourth succeeds, which is why exactly four attempts are expected.
    d.failing_opens = 3;
    d.failure_takes_us = takes;
    d.turns_left = 40;
    auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
    for (int i = 0; i < 10; ++i) (void)producer.push(AudioSlot{});
    auto r = run(d, consumer);
    EXPECT_EQ(std::count(r.logs.begin(), r.logs.end(), "audio: no output (no endpoint); trying again every second"), 1);
    ASSERT_EQ(d.opens, 4);
    for (std::size_t i = 1; i < d.opened_at.size(); ++i)
      EXPECT_EQ(d.opened_at[i] - d.opened_at[i - 1], std::max<std::uint64_t>(1'000'000, takes)) << "attempt " << i;
    EXPECT_FALSE(consumer.pop().has_value());
    // logs[0] is the one warning and logs[1] is the successful open after the three failures.
    EXPECT_EQ(r.logs[1], "audio: playing on the default output, 20 ms device buffer");
    // The drained slots are not counted as packets in the closing summary.
    EXPECT_TRUE(r.logs.back().starts_with("audio: 0 packets, 0 lost"));
  }
}

TEST(AudioRender, PlaysPacketsAndFollowsTheDefaultOutput) {
  FakeDevice d;
  d.stream = stream();
  d.turns_left = 30;
  auto [producer, consumer] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  for (std::uint32_t s = 0; s < 8; ++s) {
    AudioSlot slot;
    slot.sequence = s;
    // Eight slots of 240 frames each, numbered 0 to 7 so none is counted as lost.
    slot.frame_count = 240;
    for (std::size_t i = 0; i < 960; i += 2) slot.samples[i + 1] = 0x10;  // 4096
    (void)producer.push(slot);
  }
  // The watcher fails to start here, so playback must go on without following output changes and
  // with a single open.
  auto r = run(d, consumer, false);
  EXPECT_EQ(r.logs[0], "audio: not following output changes: no notifications");
  EXPECT_EQ(d.opens, 1);
  ASSERT_GE(d.played.size(), 960u * 2);
  // Primed with a fade-in over 120 frames, then the samples as sent.
  EXPECT_EQ(d.played[0], 4096 * 1 / 121);
  // By sample index 400 the fade-in is over and the value passes through unscaled.
  EXPECT_EQ(d.played[2 * 200], 4096);
  EXPECT_TRUE(r.logs.back().starts_with("audio: 8 packets, 0 lost, 0 late"));

  // Second scenario: a pending output change and a failing second write, within five turns and
  // with an empty ring.
  FakeDevice e;
  e.stream = stream();
  e.turns_left = 5;
  e.changed = true;
  e.fail_write_at = 1;
  auto [p2, c2] = ring_pair<AudioSlot>(AUDIO_RING_SIZE);
  auto r2 = run(e, c2);
  EXPECT_EQ(r2.logs[0], "audio: playing on the default output, 20 ms device buffer");
  EXPECT_EQ(r2.logs[1], "audio: the default output changed; playing there");
  EXPECT_EQ(r2.logs[3], "audio: playback stopped (device unplugged); opening the output again");
  // Three opens: the first, the reopen after the change, and the reopen after the failed write;
  // logs[2] is left unchecked.
  EXPECT_EQ(e.opens, 3);
}

}  // namespace
}  // namespace glw
