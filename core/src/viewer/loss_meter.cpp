/*
 * Counts Video datagrams against the host's per-Pong sent counts to derive loss. video bumps the
 * received total and every pending Pong mark whose number it precedes. pong records a mark holding
 * the total so far, minus the newer-numbered datagrams that overtook it. Marks wait SETTLE_US in a
 * small queue before settle promotes the newest ready one to settled_. report and peek read that
 * mark as sent and sent minus received. close_second keeps one report per second and differences
 * them over the span. reset starts a new epoch with an optional floor.
 */
#include "viewer/loss_meter.hpp"

#include <algorithm>

namespace glw {

namespace {

// Whether a Video datagram numbered `number` was sent before the Pong of `mark`.
bool sent_before(const std::optional<std::uint64_t>& number, const std::optional<std::uint64_t>& mark) {
  if (!mark) return false;  // an unnumbered Pong was measured against everything at its arrival
  return !number || *number < *mark;
}

}  // namespace

void LossMeter::video(std::optional<std::uint64_t> number) {
  // Datagrams numbered below the floor belong to the previous epoch and are not counted at all.
  if (number && floor_ && *number < *floor_) return;
  ++received_;  // wraps as the host's count does
  if (number) {
    recent_[recent_next_] = *number;
    recent_next_ = (recent_next_ + 1) % RECENT;
    recent_count_ = std::min(recent_count_ + 1, RECENT);
  }
  if (settled_ && sent_before(number, settled_->number)) ++settled_->received_before;
  for (std::size_t i = 0; i < settling_count_; ++i)
    if (sent_before(number, settling_[i].number)) ++settling_[i].received_before;
}

std::optional<std::uint64_t> LossMeter::newest_pong_number() const {
  if (settling_count_ != 0) return settling_[settling_count_ - 1].number;
  return settled_ ? settled_->number : std::nullopt;
}

bool LossMeter::pong(std::uint32_t sent, std::optional<std::uint64_t> number, std::uint64_t now) {
  if (number) {
    const auto newest = newest_pong_number();
    // A Pong numbered below the newest one kept arrived out of order; counting it would move the
    // report backwards.
    if ((newest && *number < *newest) || (floor_ && *number < *floor_)) return false;
  }
  PongMark mark{sent, number, now, received_};
  // The datagrams that overtook this Pong were sent after it: they are among the newest.
  if (number)
    for (std::size_t i = 0; i < recent_count_; ++i)
      if (recent_[i] > *number) --mark.received_before;
  // With all slots full, the oldest mark settles early, so the newest Pong always finds room.
  if (settling_count_ == SETTLING) {
    settled_ = settling_[0];
    std::move(settling_.begin() + 1, settling_.end(), settling_.begin());
    --settling_count_;
  }
  settling_[settling_count_++] = mark;
  return true;
}

std::size_t LossMeter::settled_by(std::uint64_t now) const {
  std::size_t done = 0;
  while (done < settling_count_ && now - settling_[done].arrived >= SETTLE_US) ++done;
  return done;
}

void LossMeter::settle(std::uint64_t now) {
  const std::size_t done = settled_by(now);
  if (done == 0) return;
  settled_ = settling_[done - 1];
  std::move(settling_.begin() + static_cast<std::ptrdiff_t>(done), settling_.begin() + static_cast<std::ptrdiff_t>(settling_count_),
            settling_.begin());
  settling_count_ -= done;
}

LossMeter::Report LossMeter::report(std::uint64_t now) {
  settle(now);
  return peek(now);
}

LossMeter::Report LossMeter::peek(std::uint64_t now) const {
  const std::size_t done = settled_by(now);
  // The newest mark settled by now is used even when settle has not yet moved it, which keeps peek
  // const. Before any Pong the report is (0, 0).
  const PongMark* mark = done != 0 ? &settling_[done - 1] : settled_ ? &*settled_ : nullptr;
  if (mark == nullptr) return {};
  // A signed difference: sent 100 with 103 received gives -3, which is reported as 0 lost.
  const auto missing = static_cast<std::int32_t>(mark->sent - mark->received_before);
  return {mark->sent, missing > 0 ? static_cast<std::uint32_t>(missing) : 0};
}

LossMeter::Span LossMeter::close_second(std::uint64_t now) {
  const Report r = report(now);
  // The array holds SPAN_SECONDS + 1 reports, so the oldest and the newest bracket ten closed
  // seconds.
  if (mark_count_ == marks_.size()) {
    std::move(marks_.begin() + 1, marks_.end(), marks_.begin());
    --mark_count_;
  }
  marks_[mark_count_++] = r;
  const Report& oldest = marks_[0];
  const std::uint32_t datagrams = r.sent - oldest.sent;
  // A count that went back (the host started counting again) covers nothing.
  if (datagrams == 0 || datagrams >= (1u << 30)) return {};
  const std::int64_t lost = static_cast<std::int32_t>(r.lost - oldest.lost);
  const auto shown = static_cast<std::uint64_t>(std::clamp<std::int64_t>(lost, 0, datagrams));
  // For example, 2000 datagrams with 30 lost give 30 * 1000 / 2000 = 15 per mille.
  return {static_cast<std::uint32_t>(shown * 1000 / datagrams), datagrams};
}

void LossMeter::reset(std::optional<std::uint64_t> floor) {
  *this = LossMeter{};
  floor_ = floor;
}

}  // namespace glw
