#pragma once
// The receiver's decisions for one watch, on the caller's clock: stream generations and epochs
// from Config, Video into the reassembly and complete frames onto the decode ring in order,
// Audio onto the audio ring, Ping reports and Pong bookkeeping, recovery requests, parked frames
// of a generation whose Config is late, silence, statistics and the goodbye. It sends through a
// LinkPort; the receiver thread only feeds it datagrams and ticks and waits until its deadline.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/ring.hpp"
#include "proto/media.hpp"
#include "proto/messages.hpp"
#include "proto/reassembly.hpp"
#include "viewer/link_port.hpp"
#include "viewer/log_hook.hpp"
#include "viewer/loss_meter.hpp"
#include "viewer/records.hpp"

namespace glw {

inline constexpr std::size_t RECEIVER_BUFFERS = 12;
inline constexpr std::size_t MAX_PARKED = 4;
inline constexpr std::uint64_t PARK_LIMIT_US = 50'000;
inline constexpr std::uint64_t RECOVERY_RESEND_US = 200'000;
inline constexpr std::uint64_t EARLY_REPORT_US = 30'000;
inline constexpr std::uint64_t SILENT_WARN_US = 3'000'000;
inline constexpr std::uint64_t SILENT_END_US = 15'000'000;
inline constexpr std::uint64_t TICK_US = 50'000;

// Recovery request reasons.
inline constexpr std::uint8_t RECOVER_LOST = 1;
inline constexpr std::uint8_t RECOVER_DECODER = 2;
inline constexpr std::uint8_t RECOVER_LOCAL = 3;
inline constexpr std::uint8_t RECOVER_RESTART = 4;

struct ReceiverPorts {
  LinkPort* link = nullptr;
  std::shared_ptr<StreamShared> stream;
  RingProducer<FrameEntry>* decode = nullptr;
  RingConsumer<FrameEntry>* returns = nullptr;
  RingProducer<AudioSlot>* audio = nullptr;
  std::function<void()> unpark_decoder;
  LogHook log;
};

struct ReceiverSettings {
  Hello join;
  Config config;
  DecodeCaps caps;
  std::uint32_t drop_ppm = 0;
};

struct ReceiverCounters {
  std::uint32_t fed = 0;
  std::uint32_t lost = 0;
  std::uint32_t requests = 0;
  std::uint32_t round_trip = 0;
  std::uint32_t host_kbps = 0;
  std::uint8_t fec_percent = 0;
  std::uint32_t loss_per_mille = 0;  // over the last ten seconds, as the statistics show it
};

// How often the receiver logs the loss it shows.
inline constexpr std::uint64_t LOSS_LINE_US = 10'000'000;

using ReceiverEnd = std::expected<void, ViewerError>;

class ReceiverCore {
 public:
  // Applies the first Config as a new generation and epoch; an undecodable stream or a full
  // decode ring is the error.
  static std::expected<std::unique_ptr<ReceiverCore>, ViewerError> start(ReceiverPorts ports, ReceiverSettings settings,
                                                                         std::uint64_t now);

  // One turn's timed work; a value ends the watch.
  std::optional<ReceiverEnd> on_tick(std::uint64_t now);
  // One received datagram; a value ends the watch.
  std::optional<ReceiverEnd> on_datagram(const RecvOutcome& got, std::uint64_t now);
  // When the next turn is due (at most 50 ms away).
  std::uint64_t next_deadline(std::uint64_t now) const;
  // The goodbye: the epoch's summary, and Bye twice 10 ms apart unless the host said Bye.
  void finish(const ReceiverEnd& result);

  const Config& config() const { return config_; }
  const ReceiverCounters& counters() const { return counters_; }
  const LossMeter& loss_meter() const { return loss_; }
  std::optional<std::uint32_t> newest_frame() const { return newest_; }
  std::uint32_t last_delivered() const { return last_delivered_; }
  bool chain_intact() const { return chain_intact_; }
  bool keyframe_needed() const { return keyframe_needed_; }
  bool recovery_pending() const { return pending_; }
  std::uint8_t recovery_reason() const { return pending_reason_; }
  std::size_t parked() const { return parked_.size(); }
  std::optional<std::uint8_t> parked_generation() const { return parked_gen_; }
  bool silent() const { return silent_; }
  bool host_ended() const { return host_ended_; }
  std::uint64_t xorshift_state() const { return xorshift_; }
  const Reassembler& reassembler() const { return *reassembler_; }

 private:
  ReceiverCore(ReceiverPorts ports, ReceiverSettings settings, std::uint64_t now);

  // `number`: the Config's place in the host sender's numbering, when known.
  std::expected<void, ViewerError> start_generation(const Config& config, std::uint64_t now, bool forced,
                                                    std::optional<std::uint64_t> number = std::nullopt);
  // A reassembly for the Config's largest frame; its buffers missing is the error.
  std::expected<void, ViewerError> make_reassembler(const Config& config);
  void take_returns();
  void give_back(FrameBuffer buffer);
  void drain_events(std::uint64_t now);
  void deliver(FrameEntry entry, std::uint64_t now);
  void park_generation(std::uint8_t generation, std::uint64_t now);
  void drop_parked();
  void request_recovery(std::uint8_t reason, std::uint64_t now);
  void request_if_idle(std::uint8_t reason, std::uint64_t now);
  void send_recovery(std::uint64_t now);
  void send_ping(std::uint64_t now);
  void send_hello_if_due(std::uint64_t now, std::uint64_t gap);
  void write_statistics(std::uint64_t now);
  void reset_epoch_counters(std::optional<std::uint64_t> config_number);
  bool newer_than_current(std::uint8_t generation) const;
  std::optional<ReceiverEnd> handle_reject(const Reject& reject, std::uint8_t version);
  std::optional<ReceiverEnd> handle_video(const VideoDatagram& video, std::optional<std::uint64_t> number,
                                         std::uint64_t now);
  std::optional<ReceiverEnd> handle_pong(const Pong& pong, std::optional<std::uint64_t> number, std::uint64_t now);
  static FrameEntry entry_of(ReassemblyEvent& event);

  ReceiverPorts ports_;
  ReceiverSettings settings_;
  Config config_;
  std::uint64_t frame_period_ = 0;
  std::unique_ptr<Reassembler> reassembler_;

  std::vector<FrameEntry> parked_;
  std::optional<std::uint8_t> parked_gen_;
  std::uint64_t parked_since_ = 0;

  std::optional<std::uint32_t> newest_;
  std::uint32_t last_delivered_ = 0;
  bool chain_intact_ = false;
  bool keyframe_needed_ = true;

  bool pending_ = false;
  std::uint8_t pending_reason_ = 0;
  std::uint64_t resend_at_ = 0;

  std::uint64_t last_heard_ = 0;
  std::uint64_t last_video_ = 0;
  std::uint64_t next_ping_ = 0;
  std::uint64_t next_hello_ = 0;
  std::uint64_t last_stats_ = 0;
  std::uint64_t next_loss_line_ = 0;
  bool early_report_sent_ = false;
  bool silent_ = false;
  bool host_paused_ = false;
  bool host_ended_ = false;
  std::uint32_t decode_errors_seen_ = 0;

  ReceiverCounters counters_;
  LossMeter loss_;
  std::uint64_t second_bytes_ = 0;
  std::uint64_t second_frames_ = 0;
  std::uint64_t reassembly_sum_ = 0;
  std::uint64_t reassembly_count_ = 0;

  std::uint64_t xorshift_ = 1;
  Throttle lost_locally_warning_;
};

// The low 32 bits of a capture time widened with the high half of `now`, one wrap lower when
// that would lie in the future.
std::uint64_t widen_capture_time(std::uint32_t capture, std::uint64_t now);

}  // namespace glw
