#pragma once
// When the capture thread waits, encodes and re-encodes: the acquire time-out, the pacing slot
// with its slack, the IDR spacing on a still desktop, the bitrate it follows and cuts, and what
// a desktop mode change does to the stream's maximum size and generation.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/encoder_setup.hpp"
#include "host/host_shared.hpp"  // FRAME_CAP_BYTES: one encoded frame must fit a send buffer

namespace glw {

// A frame whose slot is less than this far away is encoded now rather than after another wait.
inline constexpr std::uint64_t PACING_SLACK_US = 500;
// The longest acquire wait with nothing held, so stop flags and IDR requests are seen promptly.
inline constexpr std::uint32_t MAX_IDLE_WAIT_MS = 16;
// IDR pictures come at most this often.
inline constexpr std::uint64_t IDR_SPACING_US = 100'000;
// After access to the desktop is lost, a new capture is tried this often.
inline constexpr std::uint64_t RECREATE_RETRY_US = 100'000;
// The encoder follows the bitrate target at most this often.
inline constexpr std::uint64_t RETARGET_SPACING_US = 2'000'000;
// After an oversized frame the bitrate stays cut for this long.
inline constexpr std::uint64_t BITRATE_CUT_US = 1'000'000;
inline constexpr std::uint32_t MIN_CUT_KBPS = 2000;
// The longest wait for one encoded picture.
inline constexpr std::uint32_t ENCODE_TIMEOUT_MS = 1000;

// 1,000,000 / fps (fps 0 counts as 1).
std::uint64_t frame_interval_us(std::uint32_t fps);

// How long the next acquire may wait. With nothing held: the frame interval rounded up to whole
// milliseconds, at most 16. With a frame held: until its pacing slot (minus the slack), rounded
// up; 0 when no frame was sent yet.
std::uint32_t acquire_timeout_ms(std::uint64_t interval_us, bool frame_held, std::optional<std::uint64_t> last_send_us,
                                 std::uint64_t now_us);

// True when a frame may be encoded now: none sent yet, or the slot (minus the slack) has come.
bool pacing_allows(std::optional<std::uint64_t> last_send_us, std::uint64_t interval_us, std::uint64_t now_us);

// True when no IDR was made yet or the last one is at least 100 ms old.
bool idr_spacing_allows(std::optional<std::uint64_t> last_idr_us, std::uint64_t now_us);

// On a still desktop nothing is encoded unless an IDR is asked for, spacing allows one and the
// pacing slot has come: then the latest image is encoded again.
bool still_desktop_reencodes(bool idr_requested, std::optional<std::uint64_t> last_idr_us,
                             std::optional<std::uint64_t> last_send_us, std::uint64_t interval_us,
                             std::uint64_t now_us);

// The encoder's bitrate between frames: it follows the target at most every 2 s, while a cut
// after an oversized frame applies at once and is lifted at once when it ends.
struct BitrateCut {
  std::uint64_t until_us = 0;
  std::uint32_t kbps = 0;
  friend bool operator==(const BitrateCut&, const BitrateCut&) = default;
};

class BitrateFollower {
 public:
  // The rate to apply before the next frame, if any; a returned target starts the 2 s spacing.
  // (A failed change ends the capture, so there is no undo.)
  std::optional<std::uint32_t> next(std::uint32_t target_kbps, std::uint32_t encoder_kbps, std::uint64_t now_us);

  // Starts a cut to three quarters of `encoder_kbps` (at least 2000) for one second from
  // `encode_done_us`; returns the cut's rate.
  std::uint32_t cut_after_oversized_frame(std::uint32_t encoder_kbps, std::uint64_t encode_done_us);

  const std::optional<BitrateCut>& cut() const { return cut_; }
  std::optional<std::uint64_t> last_retarget_us() const { return last_retarget_; }

 private:
  std::optional<std::uint64_t> last_retarget_;
  std::optional<BitrateCut> cut_;
};

// True when an encoded frame is too large to send.
constexpr bool exceeds_frame_cap(std::size_t bytes) { return bytes > FRAME_CAP_BYTES; }

// What a new desktop mode does to the stream. Within the current maximum only the picture size
// changes; a larger mode raises the generation and takes a new maximum from the native and the
// new desktop size.
struct ModeChange {
  FrameSize maximum;
  bool generation_grows = false;
  friend bool operator==(const ModeChange&, const ModeChange&) = default;
};
ModeChange plan_mode_change(FrameSize desktop, FrameSize current_maximum, std::optional<FrameSize> native);

}  // namespace glw
