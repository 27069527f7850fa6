/*
 * Exercises AudioCore, a playback buffer of 48 kHz stereo frames. on_packet takes numbered packets
 * of up to 240 frames (5 ms) with a time in microseconds. feed hands frames to the device with a
 * time, a mute flag and a volume, while stats, level, at and read_index expose the buffer for the
 * checks. The cases cover fades and silence over lost packets, late and repeated sequences,
 * skipping ahead after a burst, priming at 20 ms, discarding stale audio, running dry, gain ramps,
 * and adding or dropping one frame when the level average stays outside its band. An hour-long
 * clock-drift simulation ends the file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "viewer/audio_core.hpp"

namespace glw {
namespace {

// Writes at most 240 frames as little-endian 16-bit left then right, 4 bytes per frame. A
// frame_count above 240 (241 in the oversize test) keeps its count but fills only 240.
AudioSlot packet(std::uint32_t seq, std::uint16_t frames, auto value_of) {
  AudioSlot s;
  s.sequence = seq;
  s.frame_count = frames;
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(frames, 240); ++i) {
    const StereoFrame f = value_of(i);
    const auto l = static_cast<std::uint16_t>(f.left);
    const auto r = static_cast<std::uint16_t>(f.right);
    s.samples[4 * i] = static_cast<std::uint8_t>(l);
    s.samples[4 * i + 1] = static_cast<std::uint8_t>(l >> 8);
    s.samples[4 * i + 2] = static_cast<std::uint8_t>(r);
    s.samples[4 * i + 3] = static_cast<std::uint8_t>(r >> 8);
  }
  return s;
}
AudioSlot flat(std::uint32_t seq, std::int16_t v, std::uint16_t frames = 240) {
  // The right channel is the negated left, so the checks also see how negative samples scale.
  return packet(seq, frames, [v](std::uint32_t) { return StereoFrame{v, static_cast<std::int16_t>(-v)}; });
}

// Three lost packets become 720 silent frames. The last 120 frames before the gap fade down by
// (121-k)/121 and the first 120 after it fade up by k/121.
TEST(AudioCore, AGapOfThreePacketsFadesOutInsertsSilenceAndFadesIn) {
  AudioCore core;
  core.on_packet(flat(0, 1000), 0);
  core.on_packet(flat(4, 2000), 0);
  EXPECT_EQ(core.stats().lost, 3u);
  ASSERT_EQ(core.level(), 240u + 720u + 240u);
  for (std::uint32_t i = 0; i < 120; ++i) EXPECT_EQ(core.at(i).left, 1000) << i;
  for (std::uint32_t k = 1; k <= 120; ++k) {
    // k=1 gives 1000*120/121 = 991 and k=120 gives 1000/121 = 8. The right side uses int so the
    // negative division truncates toward zero.
    EXPECT_EQ(core.at(119 + k), (StereoFrame{static_cast<std::int16_t>(1000 * (121 - k) / 121),
                                             static_cast<std::int16_t>(-1000 * static_cast<int>(121 - k) / 121)}))
        << k;
  }
  for (std::uint32_t i = 240; i < 960; ++i) EXPECT_EQ(core.at(i), StereoFrame{}) << i;
  for (std::uint32_t k = 1; k <= 120; ++k) EXPECT_EQ(core.at(959 + k).left, 2000 * static_cast<int>(k) / 121) << k;
  for (std::uint32_t i = 1080; i < 1200; ++i) EXPECT_EQ(core.at(i).left, 2000) << i;
}

TEST(AudioCore, AShortPacketAfterAGapFadesInOverItsOwnLength) {
  AudioCore core;
  core.on_packet(flat(0, 1000, 50), 0);
  core.on_packet(flat(2, 3000, 60), 0);
  // The tail of 50 frames fades over 50; the 60-frame packet over 60.
  EXPECT_EQ(core.at(0).left, 1000 * 50 / 51);
  EXPECT_EQ(core.at(49).left, 1000 * 1 / 51);
  EXPECT_EQ(core.level(), 50u + 240u + 60u);
  for (int k = 1; k <= 60; ++k) EXPECT_EQ(core.at(289 + k).left, 3000 * k / 61) << k;
}

TEST(AudioCore, SequenceRules) {
  struct Case {
    std::vector<std::uint32_t> sequences;
    std::uint32_t lost, late, level, silence;
  };
  // From 0 to 21, twenty packets are missing: 20*240 = 4800 frames, 100 ms. 0xFFFFFFFE to 1 misses
  // 0xFFFFFFFF and 0, so 2 are lost and 480 frames are silent.
  const Case cases[] = {
      {{5, 5}, 0, 1, 240, 0},                          // a repeat is late
      {{5, 6, 4}, 0, 1, 480, 0},                       // behind: late, expected stays
      {{0, 22}, 21, 0, 480, 0},                        // 21 lost: no silence, only a fade-in
      {{0, 21}, 20, 0, 480 + 20 * 240, 20 * 240},      // 20 lost: 100 ms of silence
      {{0xFFFFFFFFu, 0}, 0, 0, 480, 0},                // the sequence wraps without a loss
      {{0xFFFFFFFEu, 1}, 2, 0, 480 + 480, 480},
  };
  for (const auto& c : cases) {
    AudioCore core;
    for (auto s : c.sequences) core.on_packet(flat(s, 100), 0);
    EXPECT_EQ(core.stats().lost, c.lost);
    EXPECT_EQ(core.stats().late, c.late);
    EXPECT_EQ(core.level(), c.level);
    EXPECT_EQ(core.stats().frames_silence, c.silence);
    EXPECT_EQ(core.stats().packets, c.sequences.size());
  }
}

// 241 frames is more than a slot holds. It adds nothing to the level (480 comes from packets 0 and
// 2), yet packet 2 still counts as next in order.
TEST(AudioCore, AnOversizePacketPlaysNothingButAdvancesTheSequence) {
  AudioCore core;
  core.on_packet(flat(0, 100), 0);
  core.on_packet(flat(1, 100, 241), 0);
  core.on_packet(flat(2, 100), 0);
  EXPECT_EQ(core.level(), 480u);
  EXPECT_EQ(core.stats().lost, 0u);
  EXPECT_EQ(core.stats().late, 0u);
}

// 24 packets are 5760 frames, 120 ms, and the 25th crosses that. Only the newest 960 frames (20
// ms, packets 21 to 24) are kept, so read_index moves to 6000-960 = 5040.
TEST(AudioCore, ABurstAboveOneHundredTwentyMillisecondsJumpsToTheNewestTwentyWithACrossfade) {
  AudioCore core;
  // p*100 tells the packets apart and i%7 tells the positions within one apart.
  auto value = [](std::uint32_t p, std::uint32_t i) { return static_cast<std::int16_t>(p * 100 + i % 7); };
  for (std::uint32_t p = 0; p < 25; ++p) {
    core.on_packet(packet(p, 240, [&](std::uint32_t i) { return StereoFrame{value(p, i), 0}; }), 0);
    if (p < 24) {
      EXPECT_EQ(core.stats().skips, 0u);
    }
  }
  EXPECT_EQ(core.stats().skips, 1u);
  EXPECT_EQ(core.level(), 960u);
  EXPECT_EQ(core.read_index(), 6000u - 960u);
  // Kept frames start in packet 21; the ones that would have played next were packet 0's.
  for (int k = 0; k < 120; ++k) {
    const int kept = value(21, k);
    const int old = value(0, k);
    // Over 120 frames the weight moves from the frames due next to the kept ones: k=0 is all old,
    // k=120 all kept.
    EXPECT_EQ(core.at(k).left, (kept * k + old * (120 - k)) / 120) << k;
  }
  EXPECT_EQ(core.at(120).left, value(21, 120));
  EXPECT_EQ(core.at(959).left, value(24, 239));
}

TEST(AudioCore, PrimesAtTwentyMillisecondsWithAFadeIn) {
  AudioCore core;
  std::vector<StereoFrame> out(480);
  // Three packets are 720 frames, short of the 960 (20 ms) needed to prime, so the first feed
  // stays silent and takes nothing.
  for (std::uint32_t p = 0; p < 3; ++p) core.on_packet(flat(p, 1210), 0);
  core.feed(out, 480, 1000, false, 100);
  EXPECT_FALSE(core.primed());
  EXPECT_EQ(out[0], StereoFrame{});
  EXPECT_EQ(core.level(), 720u);
  core.on_packet(flat(3, 1210), 2000);
  core.feed(out, 480, 3000, false, 100);
  EXPECT_TRUE(core.primed());
  // Priming fades in over 120 frames by k/121. 960 - 480 taken leaves 480.
  for (int k = 1; k <= 120; ++k) EXPECT_EQ(out[k - 1].left, 1210 * k / 121) << k;
  EXPECT_EQ(out[120].left, 1210);
  EXPECT_EQ(core.level(), 480u);
}

TEST(AudioCore, AudioHeldBackLongerThanTwoHundredMillisecondsIsDiscarded) {
  AudioCore core;
  std::vector<StereoFrame> out(480);
  for (std::uint32_t p = 0; p < 6; ++p) core.on_packet(flat(p, 500), 0);
  // Six packets (1440 frames) would prime, but they arrived at 0 and the feed is 200,001 us later,
  // past 200 ms, so all 1440 are discarded.
  core.feed(out, 480, 200'001, false, 100);
  EXPECT_FALSE(core.primed());
  EXPECT_EQ(core.level(), 0u);
  EXPECT_EQ(out[0], StereoFrame{});
  EXPECT_EQ(core.stats().frames_discarded, 1440u);
}

TEST(AudioCore, RunningDryFadesTheLastFramesAndUnprimes) {
  AudioCore core;
  std::vector<StereoFrame> out(1200);
  for (std::uint32_t p = 0; p < 4; ++p) core.on_packet(flat(p, 1000), 0);
  // Asks for 1000 with 960 held, so the buffer runs 40 frames short.
  core.feed(out, 1000, 10, false, 100);
  EXPECT_EQ(core.stats().ran_dry, 1u);
  EXPECT_FALSE(core.primed());
  // 960 copied: the last 120 scaled 120/121 ... 1/121, the rest silent.
  for (int k = 0; k < 120; ++k) EXPECT_EQ(out[840 + k].left, 1000 * (120 - k) / 121) << k;
  for (int i = 960; i < 1000; ++i) EXPECT_EQ(out[i], StereoFrame{});
}

TEST(AudioCore, VolumeAndMuteRampByEightyThreePerFrame) {
  AudioCore core;
  std::vector<StereoFrame> out(480);
  std::uint32_t seq = 0;
  auto refill = [&] {
    while (core.level() < 1500) core.on_packet(flat(seq++, 10000), 0);
  };
  refill();
  // Volume 50 gives a gain target of 2500 in units of 1/10000.
  core.feed(out, 200, 0, false, 50);
  // 10,000 - 83 k until it meets 2,500 (after 91 frames).
  EXPECT_EQ(core.gain(), 2500u);
  // Frame 130 is past the ramp, so it is scaled by exactly 2500/10000.
  EXPECT_EQ(out[130].left, 10000 * 2500 / 10000);
  EXPECT_EQ(out[130].right, -10000 * 2500 / 10000);
  refill();
  core.feed(out, 480, 1000, false, 100);
  EXPECT_EQ(core.gain(), 10000u);
  refill();
  // Each frame steps the gain before it is used. 10000 - 83*120 = 40 leaves index 119 audible, and
  // index 120 reaches 0.
  core.feed(out, 480, 2000, true, 100);
  EXPECT_NE(out[119].left, 0);
  EXPECT_EQ(out[120].left, 0);  // the 121st frame is silent
  EXPECT_EQ(core.gain(), 0u);
  refill();
  core.feed(out, 480, 3000, false, 100);
  // Unmuting starts at 0 and steps once before the first frame, giving 83/10000.
  EXPECT_EQ(out[0].left, 10000 * 83 / 10000);
  EXPECT_EQ(core.gain(), 10000u);
  // Volumes above 100 count as 100.
  refill();
  core.feed(out, 480, 4000, false, 250);
  EXPECT_EQ(core.gain(), 10000u);
}

// A rising ramp of primed frames: left = 10 i.
void prime_ramp(AudioCore& core, std::uint32_t frames) {
  // Enough whole packets to cover `frames`: 960 needs 4 and 2160 needs 9.
  for (std::uint32_t p = 0; p * 240 < frames; ++p) {
    core.on_packet(packet(p, 240, [p](std::uint32_t i) { return StereoFrame{static_cast<std::int16_t>(10 * (p * 240 + i)), 0}; }), 0);
  }
}

TEST(AudioCore, BelowTheBandForHalfASecondStretchesSixtyFourFramesIntoSixtyFive) {
  AudioCore core;
  std::vector<StereoFrame> out(480);
  prime_ramp(core, 960);
  core.feed(out, 300, 1000, false, 100);  // primes; average 960
  EXPECT_EQ(core.level(), 660u);
  core.feed(out, 0, 1'001'000, false, 100);  // average 710: leaves the band
  EXPECT_EQ(core.side(), AudioCore::Side::Below);
  EXPECT_EQ(core.stats().added, 0u);
  core.feed(out, 0, 1'501'000, false, 100);
  EXPECT_EQ(core.stats().added, 1u);
  EXPECT_EQ(core.level(), 661u);
  EXPECT_EQ(core.read_index(), 299u);
  // At j=0 the value is 3000, rising 630/64 per frame to 3630 at j=64; then at(65) is the
  // unstretched 3640. j=1 gives 192630/64 = 3009.
  for (int j = 0; j <= 64; ++j) EXPECT_EQ(core.at(j).left, (192000 + 630 * j) / 64) << j;
  EXPECT_EQ(core.at(65).left, 3640);
  // The next one waits 20 ms.
  core.feed(out, 0, 1'520'999, false, 100);
  EXPECT_EQ(core.stats().added, 1u);
  core.feed(out, 0, 1'521'000, false, 100);
  EXPECT_EQ(core.stats().added, 2u);
}

TEST(AudioCore, AboveTheBandForHalfASecondSqueezesSixtyFiveFramesIntoSixtyFour) {
  AudioCore core;
  std::vector<StereoFrame> out(480);
  prime_ramp(core, 2160);
  core.feed(out, 200, 1000, false, 100);  // primes; average 2160: leaves the band
  EXPECT_EQ(core.side(), AudioCore::Side::Above);
  core.feed(out, 0, 501'000, false, 100);
  EXPECT_EQ(core.stats().dropped, 1u);
  EXPECT_EQ(core.level(), 1959u);
  EXPECT_EQ(core.read_index(), 201u);
  // The values step by 640/63 from 2000 to 2640 at j=63, and at(64) is 2650, so the 65 source
  // values 2000..2640 fill 64 frames.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(core.at(j).left, (630 * 200 + 640 * j) / 63) << j;
  EXPECT_EQ(core.at(64).left, 2650);
}

// An hour of 5 ms packets from a host whose clock runs `ppm` fast (negative: slow), arriving with
// up to 4 ms of jitter, played by a device that takes 10 ms every 10 ms.
struct HourResult {
  AudioStats stats;
  std::uint32_t level = 0;
  // Extremes of the level average, taken only after 30 s while the average is valid.
  double min_average = 1e9, max_average = 0;
  // Feeds that ran dry after the first priming; dry feeds during start-up do not count.
  std::uint32_t dry_after_priming = 0;
};

HourResult simulate_hour(int ppm, std::uint32_t seed) {
  AudioCore core;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint64_t> jitter(0, 4000);
  std::vector<StereoFrame> out(480);
  HourResult r;
  const std::uint64_t hour = 3'600'000'000ull;
  std::uint32_t seq = 0;
  std::uint64_t last_arrival = 0;
  auto arrival_of = [&](std::uint32_t k) {
    // Host time k * 5 ms, seen on our clock: shorter when the host runs fast.
    const std::uint64_t sent = static_cast<std::uint64_t>(static_cast<long double>(k) * 5000.0L / (1.0L + ppm * 1e-6L));
    // Taking the max with the last arrival keeps jitter from reordering packets.
    return std::max(last_arrival, sent + jitter(rng));
  };
  std::uint64_t next_arrival = arrival_of(0);
  bool primed_once = false;
  AudioSlot slot = packet(0, 240, [](std::uint32_t i) { return StereoFrame{static_cast<std::int16_t>(i * 8), 0}; });
  // Every 10 ms the device takes 480 frames. Packets due by then go in first, all stamped with the
  // feed time t.
  for (std::uint64_t t = 10'000; t <= hour; t += 10'000) {
    while (next_arrival <= t) {
      slot.sequence = seq;
      core.on_packet(slot, t);
      last_arrival = next_arrival;
      next_arrival = arrival_of(++seq);
    }
    const auto dry_before = core.stats().ran_dry;
    core.feed(out, 480, t, false, 100);
    if (primed_once && core.stats().ran_dry != dry_before) ++r.dry_after_priming;
    primed_once = primed_once || core.primed();
    if (t >= 30'000'000 && core.average_valid()) {
      r.min_average = std::min(r.min_average, core.level_average());
      r.max_average = std::max(r.max_average, core.level_average());
    }
  }
  r.stats = core.stats();
  r.level = core.level();
  return r;
}

TEST(AudioCore, AnHourAtPlusAndMinusFiveHundredPpmHasNoCumulativeDrift) {
  for (int ppm : {500, -500}) {
    const auto r = simulate_hour(ppm, 1234);
    const auto& s = r.stats;
    // Every frame is accounted for.
    EXPECT_EQ(s.frames_in, s.frames_out + r.level + s.dropped - s.added) << ppm;
    EXPECT_EQ(s.frames_discarded, 0u) << ppm;
    EXPECT_EQ(s.frames_silence, 0u) << ppm;
    EXPECT_EQ(s.skips, 0u) << ppm;
    EXPECT_EQ(r.dry_after_priming, 0u) << ppm;
    EXPECT_EQ(s.lost, 0u);
    EXPECT_EQ(s.late, 0u);
    const std::uint32_t corrected = ppm > 0 ? s.dropped : s.added;
    EXPECT_EQ(ppm > 0 ? s.added : s.dropped, 0u) << ppm;
    // 3600 s * 48,000 frames * 500e-6 = 86,400 frames to correct, within 1%.
    EXPECT_NEAR(corrected, 86'400, 864) << ppm;
    EXPECT_GE(r.min_average, 480.0) << ppm;
    // A level average held between 480 and 1440 frames, 10 to 30 ms.
    EXPECT_LE(r.max_average, 1440.0) << ppm;
    // The mean level is the average held frames, turned into microseconds at 48,000 frames per
    // second.
    std::printf("%+d ppm: %u frames corrected, level average %.0f..%.0f after 30 s, mean level %llu us\n", ppm,
                corrected, r.min_average, r.max_average,
                static_cast<unsigned long long>((s.level_sum * 1'000'000 / 48'000) / s.level_samples));
  }
}

}  // namespace
}  // namespace glw
