#pragma once
// Finding the host: the join record (our Hello), the candidate addresses, and the search that
// sends the Hello on a fixed schedule for up to 10 s until the host admits us with its first
// Config, rejects us, or stays silent. FindHost is the search one step at a time on the caller's
// clock; find_host runs it over a link until it ends or the cancel flag rises.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/candidates.hpp"
#include "proto/messages.hpp"
#include "viewer/link_port.hpp"
#include "viewer/log_hook.hpp"
#include "viewer/viewer_error.hpp"

namespace glw {

inline constexpr std::size_t MAX_JOIN_CANDIDATES = 24;
inline constexpr std::uint64_t FIND_WINDOW_US = 10'000'000;
inline constexpr std::uint64_t FAST_ROUNDS_US = 3'000'000;
inline constexpr std::uint64_t FAST_ROUND_GAP_US = 250'000;
inline constexpr std::uint64_t SLOW_ROUND_GAP_US = 1'000'000;

struct JoinCandidates {
  std::vector<SocketAddr> addresses;
  std::optional<SocketAddr> direct;
};

JoinCandidates direct_join_candidates(const SocketAddr& address);
// The offer's addresses in order, without duplicates, at most 24.
JoinCandidates build_join_candidates(const CandidateList& offer);

struct JoinLimits {
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

// The Hello the viewer joins with. `join_id` comes from the system's random source; `name` is
// the computer's name (empty when unknown).
Hello make_join_record(const ShareToken& token, JoinLimits limits, std::int64_t monitor_width,
                       std::int64_t monitor_height, std::uint32_t bitrate_cap_kbps, std::uint32_t join_id,
                       std::string_view name);
// The same with the join id drawn from the system's random source and the computer's name.
std::expected<Hello, ViewerError> build_join_record(const ShareToken& token, JoinLimits limits,
                                                    std::int64_t monitor_width, std::int64_t monitor_height,
                                                    std::uint32_t bitrate_cap_kbps);

struct FindAdmitted {
  Config config;
  SocketAddr from;
};
struct FindCancelled {};
using FindResult = std::variant<FindAdmitted, FindCancelled, ViewerError>;

class FindHost {
 public:
  FindHost(Hello join, JoinCandidates candidates, std::uint64_t now, LogHook log = {});

  // One turn: the time-out, a due round of Hellos, then every datagram waiting on the link.
  std::optional<FindResult> step(LinkPort& link);
  // When the next turn has something to do without traffic.
  std::uint64_t wake_time() const { return std::min(deadline_, next_round_); }

  std::uint32_t rounds() const { return round_; }
  const std::vector<SocketAddr>& addresses() const { return candidates_.addresses; }

 private:
  void send_round(LinkPort& link, std::uint64_t now);
  std::optional<FindResult> handle(LinkPort& link, const RecvOutcome& got, std::uint64_t now);
  std::optional<FindResult> handle_sealed(LinkPort& link, const Message& message, const SocketAddr& from,
                                          std::uint64_t now);
  FindResult time_out() const;
  bool is_candidate(const SocketAddr& addr) const;

  Hello join_;
  JoinCandidates candidates_;
  LogHook log_;
  std::uint64_t start_;
  std::uint64_t deadline_;
  std::uint64_t next_round_;
  std::uint32_t round_ = 0;
  std::optional<Reject> full_;
  std::optional<SocketAddr> probe_heard_;
  std::array<std::uint8_t, RECV_BUFFER_SIZE> buffer_{};
  std::array<std::uint8_t, MAX_PROBE_HELLO> probe_{};
};

FindResult find_host(LinkPort& link, const Hello& join, const JoinCandidates& candidates,
                     const std::atomic<std::uint8_t>& cancel, const LogHook& log = {});

}  // namespace glw
