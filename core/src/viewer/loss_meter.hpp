#pragma once
// How many of the host's Video datagrams never reached us: the lost count each Ping reports,
// and the loss over the last ten seconds that the statistics show.
//
// Each Pong carries the host's count of Video datagrams sent to us before it. The host's sender
// seals Pongs, Configs and Video alike with one rising packet number, so a Video datagram
// numbered below a Pong's was sent before it, whenever it arrives. Counting by number keeps the
// datagrams that overtook a Pong out of the count it is measured against. Those that the Pong
// overtook come late, not never: a Pong is reported only once it has settled, SETTLE_US after
// its arrival, by which time they are in.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace glw {

class LossMeter {
 public:
  // Video numbers kept to find the ones that overtook a Pong: far more than arrive in the time
  // one datagram can pass another.
  static constexpr std::size_t RECENT = 256;
  // Longer than datagrams on one path pass each other by.
  static constexpr std::uint64_t SETTLE_US = 100'000;
  // Pongs still settling; a burst beyond this settles the oldest at once.
  static constexpr std::size_t SETTLING = 16;
  // The span of the shown loss, in closed seconds.
  static constexpr std::size_t SPAN_SECONDS = 10;

  struct Report {
    std::uint32_t sent = 0;  // the settled Pong's count, which the Ping echoes
    std::uint32_t lost = 0;  // of those, the ones that have not reached us
  };
  struct Span {
    std::uint32_t per_mille = 0;  // rounded down; 0 without datagrams
    std::uint32_t datagrams = 0;  // the host sent over the span
  };

  // A Video datagram of this epoch reached us. `number`: its packet number, when the host's
  // sender numbered it (none for another numbering, which is taken as sent long ago).
  void video(std::optional<std::uint64_t> number);
  // A Pong's count of Video datagrams sent, arrived at `now`. A Pong older than one already
  // counted reached us late: it changes nothing and the answer is false. Without a number the
  // count is taken against everything received so far.
  bool pong(std::uint32_t sent, std::optional<std::uint64_t> number, std::uint64_t now);

  std::uint32_t received() const { return received_; }
  // What the next Ping says: the newest Pong that has settled by `now`.
  Report report(std::uint64_t now);
  // The same, leaving the Pongs that settled where they are.
  Report peek(std::uint64_t now) const;

  // Once a second: the loss over the last SPAN_SECONDS seconds (fewer at the epoch's start).
  Span close_second(std::uint64_t now);
  // A new epoch: the host counts from zero again. Datagrams and Pongs numbered below `floor`
  // (the new epoch's Config) belong to the old epoch and are left out.
  void reset(std::optional<std::uint64_t> floor = std::nullopt);

 private:
  struct PongMark {
    std::uint32_t sent = 0;
    std::optional<std::uint64_t> number;
    std::uint64_t arrived = 0;
    std::uint32_t received_before = 0;  // Video datagrams numbered below it that reached us
  };
  // How many of the settling Pongs have settled by `now`, oldest first.
  std::size_t settled_by(std::uint64_t now) const;
  void settle(std::uint64_t now);
  std::optional<std::uint64_t> newest_pong_number() const;

  std::array<std::uint64_t, RECENT> recent_{};
  std::size_t recent_count_ = 0;
  std::size_t recent_next_ = 0;
  std::uint32_t received_ = 0;
  std::optional<PongMark> settled_;           // what Pings report; (0, 0) before the first
  std::array<PongMark, SETTLING> settling_{};  // oldest first
  std::size_t settling_count_ = 0;
  std::optional<std::uint64_t> floor_;

  std::array<Report, SPAN_SECONDS + 1> marks_{};  // what was reported at each closed second, oldest first
  std::size_t mark_count_ = 1;                  // the epoch's start, (0, 0)
};

}  // namespace glw
