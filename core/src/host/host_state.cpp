/*
 * Keeps the UI's view of a share in groups, each behind its own mutex. Threads replace or append
 * under that group's lock, and the UI takes copies under the same lock, so a reader never sees a
 * group half-written. Also provides the address and loss helpers used to build viewer rows.
 */
#include "host/host_state.hpp"

#include <algorithm>
#include <limits>

namespace glw {

SocketAddr viewer_row_address(const SocketAddr& address) {
  SocketAddr out = canonical_addr(address);
  // Clearing the scope makes an IPv6 viewer show the same address whatever interface scope the
  // datagram arrived with.
  if (out.is_v6()) out.scope_id = 0;  // flow information is not kept in SocketAddr at all
  return out;
}

std::uint32_t loss_per_mille(std::uint64_t lost, std::uint64_t total) {
  // Clamping both counts to u32 keeps lost * 1000 well inside u64. For example, 3 lost of 200
  // gives (3000 + 100) / 200 = 15.
  constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  lost = std::min(lost, cap);
  total = std::min(total, cap);
  if (total == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((lost * 1000 + total / 2) / total, cap));
}

void HostState::reset() {
  {
    std::lock_guard lock(invite_mutex_);
    invite_.reset();
  }
  {
    std::lock_guard lock(links_mutex_);
    direct_links_.clear();
  }
  {
    std::lock_guard lock(rows_mutex_);
    rows_.clear();
  }
  {
    std::lock_guard lock(audio_mutex_);
    audio_ = AudioOff{};
  }
  // Each group is locked in its own block, so reset never holds two mutexes at once; the last lock
  // lasts until the function returns.
  std::lock_guard lock(stats_mutex_);
  stats_.clear();
}

void HostState::push_stats_sample(const StatsSample& sample) {
  std::lock_guard lock(stats_mutex_);
  // Drops the oldest sample first, so at most STATS_HISTORY (60) samples are ever kept.
  if (stats_.size() >= STATS_HISTORY) stats_.pop_front();
  stats_.push_back(sample);
}

std::vector<StatsSample> HostState::copy_stats_history() const {
  std::lock_guard lock(stats_mutex_);
  return {stats_.begin(), stats_.end()};
}

void HostState::set_viewer_rows(std::vector<ViewerRow> rows) {
  std::lock_guard lock(rows_mutex_);
  rows_ = std::move(rows);
}

std::vector<ViewerRow> HostState::copy_viewer_rows() const {
  std::lock_guard lock(rows_mutex_);
  return rows_;
}

void HostState::record_direct_link(const Invite& invite) {
  std::lock_guard lock(links_mutex_);
  // An invite without a direct address is always appended, never matched against existing links.
  if (invite.direct) {
    for (auto& link : direct_links_) {
      if (link.direct && link.direct->ip == invite.direct->ip) {  // IpAddr equality includes the family
        // The whole invite is replaced, including port and token, not only the address.
        link = invite;
        return;
      }
    }
  }
  direct_links_.push_back(invite);
}

std::vector<Invite> HostState::copy_direct_links() const {
  std::lock_guard lock(links_mutex_);
  return direct_links_;
}

void HostState::set_audio_status(AudioStatus status) {
  std::lock_guard lock(audio_mutex_);
  audio_ = std::move(status);
}

AudioStatus HostState::copy_audio_status() const {
  std::lock_guard lock(audio_mutex_);
  return audio_;
}

void HostState::set_current_invite(std::optional<Invite> invite) {
  std::lock_guard lock(invite_mutex_);
  invite_ = std::move(invite);
}

std::optional<Invite> HostState::copy_current_invite() const {
  std::lock_guard lock(invite_mutex_);
  return invite_;
}

void HostState::set_bound_port(std::uint16_t port) {
  std::lock_guard lock(invite_mutex_);
  // The port shares the invite's mutex, so a reader holding that lock sees the port and invite as
  // one consistent pair.
  bound_port_ = port;
}

std::uint16_t HostState::bound_port() const {
  std::lock_guard lock(invite_mutex_);
  return bound_port_;
}

}  // namespace glw
