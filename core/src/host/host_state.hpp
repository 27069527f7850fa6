#pragma once
// One share as the user interface sees it: direct links, viewer rows, the sound capture's state,
// the last minute of statistics and the current invite. It outlives a share (the tray keeps
// showing the last one) and is reset when the next one starts. Each group has its own mutex,
// and no operation holds two.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/invite.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

struct ViewerRow {
  std::string name;
  SocketAddr address;  // IPv4-mapped shown as IPv4; IPv6 without scope
  std::uint32_t loss_per_mille = 0;
  std::uint32_t round_trip_us = 0;
  std::uint32_t recovery_requests = 0;
  bool active = false;
  bool poor_connection = false;
  bool audio = false;
  friend bool operator==(const ViewerRow&, const ViewerRow&) = default;
};

struct StatsSample {
  std::optional<std::uint32_t> worst_round_trip_us;
  std::optional<std::uint32_t> worst_loss_per_mille;
  std::uint64_t viewers = 0;
  std::uint32_t send_rate_kbps = 0;
  friend bool operator==(const StatsSample&, const StatsSample&) = default;
};

struct AudioOff {
  friend bool operator==(const AudioOff&, const AudioOff&) = default;
};
struct AudioAll {
  friend bool operator==(const AudioAll&, const AudioAll&) = default;
};
struct AudioAllExcept {
  std::string program;
  friend bool operator==(const AudioAllExcept&, const AudioAllExcept&) = default;
};
struct AudioNotRunning {
  std::string program;
  friend bool operator==(const AudioNotRunning&, const AudioNotRunning&) = default;
};
struct AudioNoDevice {
  friend bool operator==(const AudioNoDevice&, const AudioNoDevice&) = default;
};
using AudioStatus = std::variant<AudioOff, AudioAll, AudioAllExcept, AudioNotRunning, AudioNoDevice>;

inline constexpr std::size_t STATS_HISTORY = 60;

// The address as a viewer row shows it: IPv4-mapped as IPv4, IPv6 with no scope.
SocketAddr viewer_row_address(const SocketAddr& address);
// Lost per thousand reported, rounded half up; both counts limited to u32 first; 0 without a total.
std::uint32_t loss_per_mille(std::uint64_t lost, std::uint64_t total);

class HostState {
 public:
  void reset();

  void push_stats_sample(const StatsSample& sample);
  std::vector<StatsSample> copy_stats_history() const;

  void set_viewer_rows(std::vector<ViewerRow> rows);
  std::vector<ViewerRow> copy_viewer_rows() const;

  // Overwrites a link of the same address family and IP (port and token too), else appends.
  void record_direct_link(const Invite& invite);
  std::vector<Invite> copy_direct_links() const;

  void set_audio_status(AudioStatus status);
  AudioStatus copy_audio_status() const;

  void set_current_invite(std::optional<Invite> invite);
  std::optional<Invite> copy_current_invite() const;

  // The UDP port the share actually bound (0 before the first share); it differs from the
  // setting when that port was taken.
  void set_bound_port(std::uint16_t port);
  std::uint16_t bound_port() const;

 private:
  mutable std::mutex links_mutex_;
  std::vector<Invite> direct_links_;
  mutable std::mutex rows_mutex_;
  std::vector<ViewerRow> rows_;
  mutable std::mutex audio_mutex_;
  AudioStatus audio_ = AudioOff{};
  mutable std::mutex stats_mutex_;
  std::deque<StatsSample> stats_;
  mutable std::mutex invite_mutex_;
  std::optional<Invite> invite_;
  std::uint16_t bound_port_ = 0;  // under the invite's lock: both describe where the share listens
};

}  // namespace glw
