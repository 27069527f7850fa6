#include "viewer/loss_meter.hpp"

#include <algorithm>

namespace glw {

void LossMeter::video(std::optional<std::uint64_t> number) {
  if (number && floor_ && *number < *floor_) return;
  ++received_;  // wraps as the host's count does
  if (!number) {
    ++received_before_pong_;
    return;
  }
  recent_[recent_next_] = *number;
  recent_next_ = (recent_next_ + 1) % RECENT;
  recent_count_ = std::min(recent_count_ + 1, RECENT);
  if (!pong_number_ || *number < *pong_number_) ++received_before_pong_;
}

bool LossMeter::pong(std::uint32_t sent, std::optional<std::uint64_t> number) {
  if (number && ((pong_number_ && *number < *pong_number_) || (floor_ && *number < *floor_))) return false;
  sent_ = sent;
  pong_number_ = number;
  received_before_pong_ = received_;
  if (!number) return true;
  // The datagrams that overtook this Pong were sent after it: they are among the newest.
  for (std::size_t i = 0; i < recent_count_; ++i)
    if (recent_[i] > *number) --received_before_pong_;
  return true;
}

std::uint32_t LossMeter::lost() const {
  const auto missing = static_cast<std::int32_t>(sent_ - received_before_pong_);
  return missing > 0 ? static_cast<std::uint32_t>(missing) : 0;
}

LossMeter::Span LossMeter::close_second() {
  const Mark now{sent_, lost()};
  if (mark_count_ == marks_.size()) {
    std::move(marks_.begin() + 1, marks_.end(), marks_.begin());
    --mark_count_;
  }
  marks_[mark_count_++] = now;
  const Mark& oldest = marks_[0];
  const std::uint32_t datagrams = now.sent - oldest.sent;
  // A count that went back (the host started counting again) covers nothing.
  if (datagrams == 0 || datagrams >= (1u << 30)) return {};
  const std::int64_t lost = static_cast<std::int32_t>(now.lost - oldest.lost);
  const auto shown = static_cast<std::uint64_t>(std::clamp<std::int64_t>(lost, 0, datagrams));
  return {static_cast<std::uint32_t>(shown * 1000 / datagrams), datagrams};
}

void LossMeter::reset(std::optional<std::uint64_t> floor) {
  *this = LossMeter{};
  floor_ = floor;
}

}  // namespace glw
