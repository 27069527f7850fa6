#pragma once
// The audio render decisions, free of any device: a 500 ms jitter ring of stereo s16 frames,
// loss concealment with short fades, late and overflow handling, priming, drift correction that
// holds the buffered audio between 15 and 25 ms one frame at a time, and the volume/mute ramp.
// All sample arithmetic is integer, per channel, rounded toward zero and clamped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "viewer/records.hpp"

namespace glw {

inline constexpr std::uint32_t AUDIO_RATE = 48000;
inline constexpr std::uint32_t JITTER_FRAMES = 24000;        // 500 ms
inline constexpr std::uint32_t PACKET_FRAMES = 240;          // 5 ms
inline constexpr std::uint32_t FADE_FRAMES = 120;
inline constexpr std::uint32_t MAX_SILENT_GAP = 20;          // packets of silence put in for a gap
inline constexpr std::uint32_t OVERFLOW_LEVEL = 5760;        // 120 ms
inline constexpr std::uint32_t OVERFLOW_KEEP = 960;          // 20 ms
inline constexpr std::uint32_t PRIME_LEVEL = 960;            // 20 ms
inline constexpr std::uint64_t STALE_AFTER_US = 200'000;
inline constexpr std::uint32_t BAND_LOW = 720;               // 15 ms
inline constexpr std::uint32_t BAND_HIGH = 1200;             // 25 ms
inline constexpr std::uint64_t OUT_OF_BAND_US = 500'000;
inline constexpr std::uint64_t CORRECTION_GAP_US = 20'000;
inline constexpr std::uint64_t LEVEL_AVERAGE_US = 200'000;
inline constexpr std::uint32_t UNITY_GAIN = 10'000;
inline constexpr std::uint32_t GAIN_STEP = 83;

struct StereoFrame {
  std::int16_t left = 0;
  std::int16_t right = 0;
  friend bool operator==(const StereoFrame&, const StereoFrame&) = default;
};

struct AudioStats {
  std::uint32_t packets = 0;
  std::uint32_t lost = 0;
  std::uint32_t late = 0;
  std::uint64_t level_sum = 0;
  std::uint32_t level_samples = 0;
  std::uint32_t ran_dry = 0;
  std::uint32_t dropped = 0;  // frames taken out by drift correction
  std::uint32_t added = 0;    // frames put in by drift correction
  std::uint32_t skips = 0;
  // Accounting of frames through the ring (64-bit, never wrap).
  std::uint64_t frames_in = 0;        // packet frames appended
  std::uint64_t frames_silence = 0;   // silence appended for gaps
  std::uint64_t frames_out = 0;       // frames copied to the device
  std::uint64_t frames_discarded = 0; // thrown away: ring full, overflow jump, held back too long
};

class AudioCore {
 public:
  enum class Side : std::uint8_t { None, Below, Above };

  // An empty ring, no expected sequence, not primed: the state after each (re)open.
  void reset();
  // One packet from the audio ring, taken at `now` (µs).
  void on_packet(const AudioSlot& slot, std::uint64_t now);
  // Fills the first `free` frames of `out` for one device write at `now`.
  void feed(std::span<StereoFrame> out, std::uint32_t free, std::uint64_t now, bool mute, std::uint8_t volume);

  const AudioStats& stats() const { return stats_; }
  std::uint32_t level() const { return level_; }
  std::uint32_t read_index() const { return read_; }
  bool primed() const { return primed_; }
  std::uint32_t gain() const { return gain_; }
  bool average_valid() const { return average_valid_; }
  double level_average() const { return average_; }
  Side side() const { return side_; }
  // The buffered frame `i` places after the read index (tests).
  StereoFrame at(std::uint32_t i) const { return ring_[wrap(read_ + i)]; }
  // Mean buffered level in µs, for the closing log line.
  std::uint64_t mean_level_us() const;

 private:
  static std::uint32_t wrap(std::uint64_t i) { return static_cast<std::uint32_t>(i % JITTER_FRAMES); }
  StereoFrame& frame(std::uint32_t offset) { return ring_[wrap(read_ + offset)]; }
  void drop_oldest(std::uint32_t n);
  void append(const StereoFrame* frames, std::uint32_t n);  // null: silence
  void stretch();
  void squeeze();
  void correct_drift(std::uint64_t now);

  std::array<StereoFrame, JITTER_FRAMES> ring_{};
  std::uint32_t read_ = 0;
  std::uint32_t level_ = 0;

  bool expected_valid_ = false;
  std::uint32_t expected_ = 0;
  bool primed_ = false;
  bool packet_seen_ = false;
  std::uint64_t last_packet_ = 0;

  bool average_valid_ = false;
  double average_ = 0;
  bool write_seen_ = false;
  std::uint64_t last_write_ = 0;

  Side side_ = Side::None;
  std::uint64_t left_band_at_ = 0;
  bool corrected_ = false;
  std::uint64_t last_correction_ = 0;

  std::uint32_t gain_ = UNITY_GAIN;
  AudioStats stats_;
};

}  // namespace glw
