#pragma once
// Whether a viewer's request for a keyframe is worth one: ignored while an IDR that will reach
// the viewer is on its way, and limited to one per second for a viewer that keeps asking.
// Pure: the clock and the shared words come in as values.
#include <array>
#include <cstdint>
#include <optional>

namespace glw {

struct RecoveryLimiter {
  std::optional<std::uint64_t> previous;  // time of the previous request
  std::array<std::uint64_t, 5> times{};   // the last five recorded requests, a ring
  std::uint64_t fill = 0;
  std::uint64_t position = 0;
  std::uint32_t total = 0;  // every request, ignored ones too
  bool throttled = false;
};

struct RecoveryAsk {
  bool frame_known = false;
  std::uint32_t newest_frame = 0;  // meaningful when known
  bool start = false;              // the viewer's first keyframe, or a restarted stream
};

enum class RecoveryOutcome : std::uint8_t { Grant, InFlight, Throttled };

struct IdrMark {
  std::uint64_t time = 0;  // now_us when it was produced, as far as the word can tell
  std::uint32_t frame = 0;
};

// The last IDR from its packed word, read at `now`; the millisecond stamp wraps every 2^31 ms.
std::optional<IdrMark> idr_mark(std::uint64_t last_idr_word, std::uint64_t now);

RecoveryOutcome limit_recovery(RecoveryLimiter& limiter, const RecoveryAsk& ask, std::uint64_t now,
                               std::optional<IdrMark> last_idr, bool first_frame_valid, std::uint32_t first_frame,
                               std::uint32_t round_trip_us);

struct RecoveryDecision {
  RecoveryOutcome outcome = RecoveryOutcome::Grant;
  bool became_throttled = false;
};

// The decision for one viewer of `epoch`, from the shared last-IDR word and its first-frame word.
RecoveryDecision decide_recovery(RecoveryLimiter& limiter, const RecoveryAsk& ask, std::uint64_t now,
                                 std::uint64_t last_idr_word, std::uint64_t first_frame_word, std::uint8_t epoch,
                                 std::uint32_t round_trip_us);

}  // namespace glw
