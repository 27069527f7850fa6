#pragma once
// The datagrams a viewer reported over one span, and the part of them it reported lost.
//
// A viewer's lost count can fall back: datagrams it counted lost when a Pong overtook them
// arrive later. The lost part is therefore a running sum of signed changes, so that a fall takes
// back the rise before it and no datagram is counted twice, however long the span. A span that
// closes below zero hands the rest on to the next span of the same kind.
#include <cstdint>

namespace glw {

struct LossTally {
  std::uint64_t datagrams = 0;
  std::int64_t lost = 0;

  void add(std::uint32_t more_datagrams, std::int32_t lost_change) {
    datagrams += more_datagrams;
    lost += lost_change;
  }
  // What the span shows: never below nothing, never above everything.
  std::uint64_t shown_lost() const {
    if (lost <= 0) return 0;
    const auto positive = static_cast<std::uint64_t>(lost);
    return positive < datagrams ? positive : datagrams;
  }
  // Per mille, rounded half up; 0 without datagrams.
  std::uint32_t per_mille() const;
  // The next span starts empty, but for what this one took back beyond its own losses.
  void restart() {
    datagrams = 0;
    if (lost > 0) lost = 0;
  }
};

}  // namespace glw
