#pragma once
// How many of the host's Video datagrams never reached us: the lost count each Ping reports,
// and the loss over the last ten seconds that the statistics show.
//
// Each Pong carries the host's count of Video datagrams sent to us before it. The host's sender
// seals Pongs, Configs and Video alike with one rising packet number, so a Video datagram
// numbered below a Pong's was sent before it, whenever it arrives. Counting by number keeps the
// datagrams that a Pong overtook out of the loss (they come late, not never), and keeps those
// that overtook the Pong out of the count it is measured against.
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
  // The span of the shown loss, in closed seconds.
  static constexpr std::size_t SPAN_SECONDS = 10;

  struct Span {
    std::uint32_t per_mille = 0;  // rounded down; 0 without datagrams
    std::uint32_t datagrams = 0;  // the host sent over the span
  };

  // A Video datagram of this epoch reached us. `number`: its packet number, when the host's
  // sender numbered it (none for another numbering, which is taken as sent long ago).
  void video(std::optional<std::uint64_t> number);
  // A Pong's count of Video datagrams sent. A Pong older than the one counted against reached
  // us late: it changes nothing and the answer is false. Without a number the count is taken
  // against everything received so far.
  bool pong(std::uint32_t sent, std::optional<std::uint64_t> number);

  std::uint32_t received() const { return received_; }
  // The newest Pong's count, which the next Ping echoes, and how many of those datagrams have
  // not reached us (yet).
  std::uint32_t sent() const { return sent_; }
  std::uint32_t lost() const;

  // Once a second: the loss over the last SPAN_SECONDS seconds (fewer at the epoch's start).
  Span close_second();
  // A new epoch: the host counts from zero again. Datagrams and Pongs numbered below `floor`
  // (the new epoch's Config) belong to the old epoch and are left out.
  void reset(std::optional<std::uint64_t> floor = std::nullopt);

 private:
  struct Mark {
    std::uint32_t sent = 0;
    std::uint32_t lost = 0;
  };

  std::array<std::uint64_t, RECENT> recent_{};
  std::size_t recent_count_ = 0;
  std::size_t recent_next_ = 0;
  std::uint32_t received_ = 0;
  std::uint32_t sent_ = 0;
  std::uint32_t received_before_pong_ = 0;      // of received_, those numbered below the Pong's
  std::optional<std::uint64_t> pong_number_;    // the Pong counted against
  std::optional<std::uint64_t> floor_;

  std::array<Mark, SPAN_SECONDS + 1> marks_{};  // (sent, lost) at each closed second, oldest first
  std::size_t mark_count_ = 1;                  // the epoch's start, (0, 0)
};

}  // namespace glw
