/*
 * Turns numbered audio packets into a steady stereo stream for device writes. on_packet appends
 * frames to a ring after concealing gaps and trimming overflow. feed primes, tracks a smoothed
 * buffered level, nudges it into the band by stretching or squeezing 64 frames, copies frames out
 * and applies the volume ramp. read_ and level_ are the ring state shared by every step; frame(i)
 * counts from read_.
 */
#include "viewer/audio_core.hpp"

#include <algorithm>
#include <limits>

namespace glw {

namespace {

std::int16_t clamp16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}
// The product is taken in 64 bits and truncated toward zero; for example, 1000 * 1 / 3 gives 333.
StereoFrame scaled(StereoFrame f, std::int64_t num, std::int64_t den) {
  return {clamp16(f.left * num / den), clamp16(f.right * num / den)};
}
// The counter sticks at the 32-bit maximum instead of wrapping.
void bump(std::uint32_t& counter, std::uint64_t by = 1) {
  const std::uint64_t v = std::uint64_t{counter} + by;
  counter = v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(v);
}
// Frame i is four bytes in little-endian order, left then right; bytes 0xFF, 0xFF give -1.
StereoFrame frame_from(const AudioSlot& slot, std::uint32_t i) {
  const auto* p = slot.samples.data() + 4 * i;
  const auto l = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
  const auto r = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2] | (p[3] << 8)));
  return {l, r};
}

}  // namespace

// Ring contents, stats, gain and the last packet and write times are kept.
void AudioCore::reset() {
  read_ = 0;
  level_ = 0;
  expected_valid_ = false;
  primed_ = false;
  average_valid_ = false;
  side_ = Side::None;
  corrected_ = false;
}

// level_sum is in frames. For example, a sum of 96000 over 100 samples gives 20000 µs.
std::uint64_t AudioCore::mean_level_us() const {
  return (stats_.level_sum * 1'000'000 / AUDIO_RATE) / std::max<std::uint64_t>(stats_.level_samples, 1);
}

void AudioCore::drop_oldest(std::uint32_t n) {
  n = std::min(n, level_);
  read_ = wrap(std::uint64_t{read_} + n);
  level_ -= n;
  stats_.frames_discarded += n;
}

// Dropping the oldest frames first keeps the newest n when the ring would overflow. Writes start
// at read_ + level_.
void AudioCore::append(const StereoFrame* frames, std::uint32_t n) {
  if (level_ + n > JITTER_FRAMES) drop_oldest(level_ + n - JITTER_FRAMES);
  for (std::uint32_t i = 0; i < n; ++i) ring_[wrap(std::uint64_t{read_} + level_ + i)] = frames ? frames[i] : StereoFrame{};
  level_ += n;
}

void AudioCore::on_packet(const AudioSlot& slot, std::uint64_t now) {
  bump(stats_.packets);
  // An oversized frame count is treated as zero frames; the packet still counts and still advances
  // the expected sequence.
  const std::uint32_t count = slot.frame_count <= PACKET_FRAMES ? slot.frame_count : 0;

  bool fade_in = false;
  if (expected_valid_) {
    // The signed difference survives sequence wrap: expected 0xFFFFFFFF and sequence 0 give d = 1.
    const auto d = static_cast<std::int32_t>(slot.sequence - expected_);
    if (d < 0) {
      bump(stats_.late);
      return;
    }
    if (d > 0) {
      bump(stats_.lost, static_cast<std::uint32_t>(d));
      // The tail fades out, from n/(n+1) down to 1/(n+1) on the last buffered frame.
      const std::uint32_t n = std::min(level_, FADE_FRAMES);
      for (std::uint32_t k = 1; k <= n; ++k) {
        auto& f = frame(level_ - n + k - 1);
        f = scaled(f, n - k + 1, n + 1);
      }
      // Gaps of up to 20 packets are filled with d * 240 frames of silence (at most 4800); longer
      // gaps are only faded around.
      if (static_cast<std::uint32_t>(d) <= MAX_SILENT_GAP) {
        const std::uint32_t silent = static_cast<std::uint32_t>(d) * PACKET_FRAMES;
        append(nullptr, silent);
        stats_.frames_silence += silent;
      }
      fade_in = true;
    }
  }

  std::array<StereoFrame, PACKET_FRAMES> frames;
  for (std::uint32_t i = 0; i < count; ++i) frames[i] = frame_from(slot, i);
  if (fade_in) {
    const std::uint32_t n = std::min(count, FADE_FRAMES);
    for (std::uint32_t k = 1; k <= n; ++k) frames[k - 1] = scaled(frames[k - 1], k, n + 1);
  }
  append(frames.data(), count);
  stats_.frames_in += count;

  expected_ = slot.sequence + 1;
  expected_valid_ = true;
  last_packet_ = now;
  packet_seen_ = true;

  // Past 120 ms the ring jumps to its newest 960 frames. The first 120 kept frames are crossfaded
  // from the frames at the old read index: k = 0 is all old, k = 60 is half of each.
  if (level_ > OVERFLOW_LEVEL) {
    const std::uint32_t old_read = read_;
    const std::uint32_t thrown = level_ - OVERFLOW_KEEP;
    read_ = wrap(std::uint64_t{read_} + thrown);
    level_ = OVERFLOW_KEEP;
    stats_.frames_discarded += thrown;
    for (std::uint32_t k = 0; k < FADE_FRAMES; ++k) {
      auto& kept = ring_[wrap(std::uint64_t{read_} + k)];
      const auto& old = ring_[wrap(std::uint64_t{old_read} + k)];
      kept = {clamp16((std::int64_t{kept.left} * k + std::int64_t{old.left} * (FADE_FRAMES - k)) / FADE_FRAMES),
              clamp16((std::int64_t{kept.right} * k + std::int64_t{old.right} * (FADE_FRAMES - k)) / FADE_FRAMES)};
    }
    bump(stats_.skips);
  }
}

// 64 frames at the read index become 65, written from one frame before it.
void AudioCore::stretch() {
  std::array<StereoFrame, 65> s;
  for (std::uint32_t i = 0; i < 64; ++i) s[i] = frame(i);
  s[64] = s[63];
  // Adding JITTER_FRAMES - 1 moves read_ back by one slot. That slot is free only while level_ is
  // below JITTER_FRAMES, which correct_drift checks.
  read_ = wrap(std::uint64_t{read_} + JITTER_FRAMES - 1);
  for (std::uint32_t j = 0; j <= 64; ++j) {
    // For j = 32: i = 2016 / 64 = 31 and f = 32, so the output is the halfway point of s[31] and
    // s[32]. j = 64 gives s[63] exactly, and s[64] only covers i + 1.
    const std::uint32_t i = 63 * j / 64;
    const std::int64_t f = 63 * j % 64;
    frame(j) = {clamp16((s[i].left * (64 - f) + s[i + 1].left * f) / 64),
                clamp16((s[i].right * (64 - f) + s[i + 1].right * f) / 64)};
  }
  level_ += 1;
  bump(stats_.added);
}

// 65 frames at the read index become 64, written from one frame after it.
void AudioCore::squeeze() {
  std::array<StereoFrame, 66> s;
  for (std::uint32_t i = 0; i < 65; ++i) s[i] = frame(i);
  s[65] = s[64];
  read_ = wrap(std::uint64_t{read_} + 1);
  for (std::uint32_t j = 0; j < 64; ++j) {
    // For j = 63: i = 64 and f = 0, so the last output is s[64]. This needs 65 buffered frames.
    const std::uint32_t i = 64 * j / 63;
    const std::int64_t f = 64 * j % 63;
    frame(j) = {clamp16((s[i].left * (63 - f) + s[i + 1].left * f) / 63),
                clamp16((s[i].right * (63 - f) + s[i + 1].right * f) / 63)};
  }
  level_ -= 1;
  bump(stats_.dropped);
}

void AudioCore::correct_drift(std::uint64_t now) {
  // The averaged level must leave the band and stay on the same side for 500 ms before a
  // correction. After that, corrections are at most one frame every 20 ms, and returning to the
  // band resets the wait.
  if (average_ >= BAND_LOW && average_ <= BAND_HIGH) {
    side_ = Side::None;
    return;
  }
  const Side side = average_ < BAND_LOW ? Side::Below : Side::Above;
  if (side_ != side) {
    side_ = side;
    left_band_at_ = now;
    return;
  }
  if (now - left_band_at_ < OUT_OF_BAND_US) return;
  if (corrected_ && now - last_correction_ < CORRECTION_GAP_US) return;
  // The correction time is recorded even when the level rules below skip the stretch or squeeze.
  corrected_ = true;
  last_correction_ = now;
  if (side == Side::Below) {
    if (level_ >= 64 && level_ < JITTER_FRAMES) stretch();
  } else if (level_ >= 65) {
    squeeze();
  }
}

void AudioCore::feed(std::span<StereoFrame> out, std::uint32_t free, std::uint64_t now, bool mute,
                     std::uint8_t volume) {
  // free is clamped to out.size().
  free = std::min<std::uint32_t>(free, static_cast<std::uint32_t>(out.size()));
  const std::uint32_t v = std::min<std::uint32_t>(volume, 100);
  // Gain is squared volume: 100 gives 10000, which is unity, and 50 gives 2500.
  const std::uint32_t target = mute ? 0 : v * v;
  const bool recent = packet_seen_ && now - last_packet_ <= STALE_AFTER_US;

  bool play = primed_;
  if (!primed_) {
    // Playback starts only with a packet in the last 200 ms and at least 960 frames buffered. It
    // fades in the first 120 frames and restarts drift tracking.
    if (recent && level_ >= PRIME_LEVEL) {
      primed_ = true;
      play = true;
      for (std::uint32_t k = 1; k <= FADE_FRAMES; ++k) frame(k - 1) = scaled(frame(k - 1), k, FADE_FRAMES + 1);
      side_ = Side::None;
      average_valid_ = false;
      corrected_ = false;
    } else {
      // Frames held while packets are stale are discarded rather than played later.
      if (!recent) drop_oldest(level_);
      std::fill_n(out.begin(), free, StereoFrame{});
    }
  }

  if (play) {
    stats_.level_sum = stats_.level_sum + level_ < stats_.level_sum ? UINT64_MAX : stats_.level_sum + level_;
    bump(stats_.level_samples);
    if (!average_valid_) {
      average_ = level_;
      average_valid_ = true;
    } else {
      const double dt = write_seen_ ? static_cast<double>(now - last_write_) : 0.0;
      // This is an exponential average weighted by time since the last write; a gap of 200 ms
      // moves it halfway toward the current level.
      average_ += (static_cast<double>(level_) - average_) * dt / (dt + static_cast<double>(LEVEL_AVERAGE_US));
    }
    correct_drift(now);

    const std::uint32_t n = std::min(level_, free);
    const bool dry = level_ < free;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = frame(i);
    read_ = wrap(std::uint64_t{read_} + n);
    level_ -= n;
    stats_.frames_out += n;
    // A short buffer is played out with a fade, the rest is filled with silence, and priming is
    // lost, so the next feed waits for 960 frames again.
    if (dry) {
      const std::uint32_t m = std::min(n, FADE_FRAMES);
      for (std::uint32_t k = 0; k < m; ++k) out[n - m + k] = scaled(out[n - m + k], m - k, m + 1);
      std::fill(out.begin() + n, out.begin() + free, StereoFrame{});
      bump(stats_.ran_dry);
      primed_ = false;
    }
  }

  // The ramp moves 83 per frame, so going from 0 to unity takes 121 frames (about 2.5 ms). It also
  // applies to silent output.
  if (!(gain_ == UNITY_GAIN && target == UNITY_GAIN)) {
    for (std::uint32_t i = 0; i < free; ++i) {
      if (gain_ < target) {
        gain_ = std::min(target, gain_ + GAIN_STEP);
      } else if (gain_ > target) {
        gain_ = gain_ > target + GAIN_STEP ? gain_ - GAIN_STEP : target;
      }
      out[i] = scaled(out[i], gain_, UNITY_GAIN);
    }
  }
  // With free at zero, the averaging interval keeps running from the last real write.
  if (free > 0) {
    last_write_ = now;
    write_seen_ = true;
  }
}

}  // namespace glw
