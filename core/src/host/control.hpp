#pragma once
// The control thread: the only reader of the host's socket. It opens viewers' datagrams with
// their keys behind replay windows, admits or rejects Hellos, answers Pings through the sender,
// turns recovery requests into keyframe decisions, drops silent viewers, sets the bitrate target,
// publishes statistics every second and punches towards viewers that joined through the
// rendezvous service. Control is the logic; run_control is the thread's loop around it.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ring.hpp"
#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "host/command_backlog.hpp"
#include "host/signal_records.hpp"
#include "host/host_error.hpp"
#include "host/host_io.hpp"
#include "host/host_shared.hpp"
#include "host/parker.hpp"
#include "host/loss_tally.hpp"
#include "host/recovery.hpp"
#include "host/sender.hpp"
#include "proto/replay_window.hpp"
#include "proto/stun.hpp"

namespace glw {

inline constexpr std::size_t KEY_CACHE_SIZE = 16;
// Highest accepted packet numbers kept for instances whose key left the cache, oldest out.
inline constexpr std::size_t REPLAY_MEMORY_SIZE = 4096;
inline constexpr std::size_t PUNCH_LIST_SIZE = 16;
inline constexpr std::uint64_t SILENCE_DROP_US = 5'000'000;
inline constexpr std::uint64_t TICK_US = 1'000'000;
inline constexpr std::uint64_t STATS_LINE_US = 10'000'000;
inline constexpr std::uint64_t PUNCH_EVERY_US = 200'000;
inline constexpr std::uint64_t PUNCH_FOR_US = 10'000'000;
inline constexpr std::uint32_t MIN_TARGET_KBPS = 2000;
inline constexpr std::uint32_t REJECTS_PER_SECOND = 20;

struct ViewerSlot {
  RecoveryLimiter limiter;
  std::string name;
  std::optional<std::uint32_t> last_second_loss;
  std::optional<Ping> last_ping;
  LossTally epoch_loss;
  struct Baseline {
    std::uint32_t sent = 0;
    std::uint32_t lost = 0;
  };
  std::optional<Baseline> baseline;
  SocketAddr address;
  std::uint64_t activated_at = 0;
  std::uint64_t last_heard = 0;
  LossTally window10;
  LossTally window1;
  std::uint64_t next_stats_line = 0;
  std::uint32_t join_id = 0;
  std::uint32_t round_trip_us = 0;
  std::uint32_t bitrate_cap_kbps = 0;
  std::uint16_t max_width = 0;
  std::uint16_t max_height = 0;
  bool audio = false;
  bool active = false;
  std::uint8_t epoch = 1;
};

struct KeyCacheEntry {
  ReplayWindow window;
  std::uint64_t instance_id = 0;
  AeadKey key{};
  std::uint64_t last_use = 0;
};

struct PunchEntry {
  WorkerJoin join;
  std::uint64_t next_punch = 0;
  std::uint64_t expiry = 0;
};

// The rings control writes to or reads from; the signal side is absent without a signal thread.
struct ControlLinks {
  RingProducer<SenderCommand> commands;
  Parker* sender = nullptr;
  std::optional<RingProducer<StunAnswer>> stun_answers;
  std::optional<RingConsumer<WorkerJoin>> joins;
  Parker* signal = nullptr;
};

class Control {
 public:
  Control(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, ControlLinks links);

  // Everything a turn does besides receiving, at `now`: queued sender commands, bitrate,
  // size check, statistics, silence, joins and punching.
  void housekeeping(std::uint64_t now);
  // How long the next wait for a datagram may last.
  std::chrono::milliseconds poll_timeout(std::uint64_t now) const;
  // One received datagram (opened in place when sealed).
  void on_datagram(std::span<std::uint8_t> bytes, const SocketAddr& from, std::uint64_t now);

  const std::array<std::optional<ViewerSlot>, MAX_VIEWERS>& slots() const { return slots_; }
  const std::vector<KeyCacheEntry>& key_cache() const { return key_cache_; }
  std::size_t replay_memory_size() const { return replay_highest_.size(); }
  const std::vector<PunchEntry>& punches() const { return punches_; }
  std::size_t pending_commands() const { return backlog_.size(); }
  std::vector<ViewerRow> build_viewer_rows() const;

 private:
  std::optional<ViewerSlot>* find_viewer(const SocketAddr& address);
  void empty_slot(std::optional<ViewerSlot>& slot);
  void init_viewer_slot(std::optional<ViewerSlot>& slot, const SocketAddr& address, const Hello& hello, std::uint64_t now);
  void on_sealed(std::span<std::uint8_t> bytes, const SealedHeader& header, const SocketAddr& from, std::uint64_t now);
  void on_hello(const SocketAddr& from, const Hello& hello, std::size_t inner_length, std::uint64_t now);
  void on_ping(const SocketAddr& from, const Ping& ping, std::uint64_t now);
  void on_recovery_request(const SocketAddr& from, const RecoveryRequest& request, std::uint64_t now);
  void activate_viewer(std::size_t index, std::uint64_t now);
  void drop_viewer(const SocketAddr& address, std::string_view reason, std::uint64_t now);
  void handle_recovery(std::size_t index, const RecoveryAsk& ask, std::uint64_t now);
  void recompute_target(std::uint64_t now);
  void reject_viewer(const SocketAddr& to, RejectReason reason, UnsupportedDetail detail, std::uint16_t retry_ms,
                     std::uint64_t now);
  void push_sender_command(SenderCommand command);
  void flush_pending_commands();
  void remember_highest(const KeyCacheEntry& evicted);
  ReplayWindow window_for(std::uint64_t instance_id);
  void send_sealed(const Message& message, const SocketAddr& to);
  void control_send_to(std::size_t length, const SocketAddr& to);
  void size_check(std::uint64_t now);
  void stats_lines(std::uint64_t now);
  void tick(std::uint64_t now);
  void take_joins(std::uint64_t now);
  void punch(std::uint64_t now);
  KeyCacheEntry* open_viewer_datagram(std::span<std::uint8_t> bytes, const SealedHeader& header, std::uint64_t now,
                                      std::span<const std::uint8_t>& inner);

  HostPort& port_;
  std::shared_ptr<HostShared> shared_;
  ShareToken token_;
  AeadKey host_key_{};
  HostSealer sealer_{HOST_SELECTOR_CONTROL};
  ControlLinks links_;
  std::array<std::optional<ViewerSlot>, MAX_VIEWERS> slots_{};
  std::vector<KeyCacheEntry> key_cache_;
  std::vector<PunchEntry> punches_;
  // Instance id -> highest number accepted, for keys pushed out of the cache: a datagram recorded
  // before the eviction must not open a fresh window when it is replayed.
  std::unordered_map<std::uint64_t, std::uint64_t> replay_highest_;
  std::deque<std::uint64_t> replay_order_;  // oldest first
  CommandBacklog backlog_;  // commands the full ring could not take yet
  std::uint64_t reject_window_start_ = 0;
  std::uint32_t reject_count_ = 0;
  bool reject_window_open_ = false;
  std::uint32_t last_base_kbps_ = 0;
  std::uint64_t next_tick_ = 0;
  std::optional<std::uint64_t> previous_tick_;
  std::uint64_t previous_bytes_ = 0;
  std::array<std::uint8_t, MAX_SEALED_DATAGRAM> seal_buffer_{};
  std::array<std::uint8_t, 2048> open_copy_{};
};

// The thread body; returns when the stop flag is seen, or with the socket's failure.
HostResult run_control(HostPort& port, const RoomKeys& keys, std::shared_ptr<HostShared> shared, ControlLinks links,
                       Clock& clock);

}  // namespace glw
