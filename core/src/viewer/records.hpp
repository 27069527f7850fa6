#pragma once
// What the viewer's threads share: the record of one run (ViewerShared: status, commands, flags),
// the record of one watch (StreamShared: trace, frame-ready event, plane-slot hand-over, counters,
// statistics), the decode-ring and audio-ring elements, and the routines around them.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "app/trace.hpp"
#include "proto/invite.hpp"
#include "proto/reassembly.hpp"
#include "viewer/auto_reset_event.hpp"
#include "viewer/viewer_error.hpp"

namespace glw {

using MuteCell = std::shared_ptr<std::atomic<bool>>;
using VolumeCell = std::shared_ptr<std::atomic<std::uint8_t>>;

// Receiver statistics, in StreamShared's order.
enum class ReceiverStat : std::uint8_t {
  Width,
  Height,
  ReceivedKbps,
  HostKbps,
  LossPerMille,
  RoundTripUs,
  FramesPerSecond,
  ReassemblyUs,
  FecPercent,
};
inline constexpr std::size_t RECEIVER_STAT_COUNT = 9;

enum class Notice : std::uint8_t { None = 0, Recovering = 1, HostPaused = 2, HostSilent = 3 };

inline constexpr std::uint8_t LATEST_SLOT_FRESH = 4;
inline constexpr std::size_t PLANE_SLOT_COUNT = 3;

struct StreamShared {
  StreamShared(MuteCell mute_cell, VolumeCell volume_cell) : mute(std::move(mute_cell)), volume(std::move(volume_cell)) {}

  TraceTable trace;
  MuteCell mute;
  VolumeCell volume;
  AutoResetEvent frame_ready;
  std::atomic<std::uint32_t> decode_errors{0};
  std::atomic<std::uint32_t> decode_latency{0};  // p50 in bits 0-15, p99 in bits 16-31, µs
  std::array<std::atomic<std::uint32_t>, PLANE_SLOT_COUNT> slot_frames{};
  std::array<std::atomic<std::uint32_t>, PLANE_SLOT_COUNT> slot_sizes{};  // (width << 16) | height
  std::array<std::atomic<std::uint32_t>, RECEIVER_STAT_COUNT> stats{};
  std::atomic<std::uint8_t> stop{0};
  std::atomic<std::uint8_t> host_ended{0};
  std::atomic<std::uint8_t> size_rejected{0};
  std::atomic<std::uint8_t> latest_slot{1};  // bits 0-1 the slot, bit 2 fresh
  std::atomic<std::uint8_t> notice{0};

  void set_stat(ReceiverStat s, std::uint32_t v) { stats[static_cast<std::size_t>(s)].store(v, std::memory_order_relaxed); }
  std::uint32_t stat(ReceiverStat s) const { return stats[static_cast<std::size_t>(s)].load(std::memory_order_relaxed); }
  bool stopped() const { return stop.load(std::memory_order_acquire) != 0; }
  void raise_stop() { stop.store(1, std::memory_order_release); }
};

std::shared_ptr<StreamShared> new_stream_shared(MuteCell mute, VolumeCell volume);

// The decoder's side of the hand-over: records the picture in `slot`, publishes it and returns
// the slot to write next. Release order makes the slot's pixels visible to the taker.
std::uint8_t publish_plane_slot(StreamShared& shared, std::uint8_t slot, std::uint32_t frame, std::uint32_t width,
                                std::uint32_t height);
// The render thread's side: when a fresh slot waits, hands over `shown` and returns the fresh one.
std::optional<std::uint8_t> take_plane_slot(StreamShared& shared, std::uint8_t shown);

// The decode-ring element; a size marker has no buffer and carries the picture size in capacity.
struct FrameEntry {
  FrameBuffer buffer;
  std::uint64_t capacity = 0;
  std::uint64_t length = 0;
  std::uint64_t first_arrival = 0;
  std::uint64_t last_arrival = 0;
  std::uint32_t frame = 0;
  std::uint32_t capture_time = 0;
  std::uint16_t host_latency = 0;
  std::uint8_t flags = 0;  // bit 0 keyframe
  std::uint8_t generation = 0;
  std::uint8_t reference = 0;

  bool is_size_marker() const { return !buffer; }
  bool keyframe() const { return (flags & 1) != 0; }
  static FrameEntry size_marker(std::uint32_t width, std::uint32_t height, std::uint8_t generation) {
    FrameEntry e;
    e.capacity = std::uint64_t{width} | (std::uint64_t{height} << 32);
    e.generation = generation;
    return e;
  }
  std::uint32_t marker_width() const { return static_cast<std::uint32_t>(capacity); }
  std::uint32_t marker_height() const { return static_cast<std::uint32_t>(capacity >> 32); }
};

// The audio-ring element: up to 240 stereo frames of s16le PCM, zero-filled after the payload.
struct AudioSlot {
  std::array<std::uint8_t, 960> samples{};
  std::uint32_t sequence = 0;
  std::uint16_t frame_count = 0;
};

inline constexpr std::size_t DECODE_RING_SIZE = 5;
inline constexpr std::size_t RETURN_RING_SIZE = 12;
inline constexpr std::size_t AUDIO_RING_SIZE = 64;

// What the pages show.
struct StatusConnectForm {
  std::optional<Invite> target;
};
struct StatusFinding {
  Invite target;
};
struct StatusWatching {
  std::shared_ptr<StreamShared> stream;
};
struct StatusFailed {
  FailurePage page;
};
using ViewerStatus = std::variant<StatusConnectForm, StatusFinding, StatusWatching, StatusFailed>;

// What the pages ask of the session.
struct CommandConnect {
  Invite target;
  std::uint32_t bitrate_cap_kbps = 0;
};
struct CommandTryAgain {};
struct CommandChangeLink {};
struct CommandCancel {};
struct CommandLeave {};
using ViewerCommand = std::variant<CommandConnect, CommandTryAgain, CommandChangeLink, CommandCancel, CommandLeave>;

// The plane slots the render thread made (defined by the presenter).
struct PlaneSlotSet;
using PlaneReply = std::expected<std::shared_ptr<PlaneSlotSet>, ViewerError>;
struct PlaneRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<std::promise<PlaneReply>> reply;
};

struct ViewerShared {
  MuteCell mute;
  VolumeCell volume;
  const std::atomic<std::uint8_t>* process_stop = nullptr;

  std::mutex status_mutex;
  ViewerStatus status;
  AutoResetEvent status_event;

  std::mutex plane_mutex;
  std::optional<PlaneRequest> plane_request;

  std::mutex command_mutex;
  std::vector<ViewerCommand> commands;
  AutoResetEvent command_event;

  std::atomic<std::uint8_t> stop{0};
  std::atomic<std::uint8_t> leave{0};
  std::atomic<std::uint8_t> session_ended{0};
};

std::shared_ptr<ViewerShared> new_viewer_shared(bool mute, std::uint8_t volume, const std::atomic<std::uint8_t>* process_stop,
                                                ViewerStatus first);

void set_status(ViewerShared& shared, ViewerStatus status);
ViewerStatus read_status(ViewerShared& shared);
// Cancel raises stop, Leave raises stop and leave, before the command is queued.
void push_command(ViewerShared& shared, ViewerCommand command);
std::vector<ViewerCommand> take_commands(ViewerShared& shared);
// Posts a plane request and wakes the pages; the returned future carries the answer.
std::future<PlaneReply> post_plane_request(ViewerShared& shared, std::uint32_t width, std::uint32_t height);
std::optional<PlaneRequest> take_plane_request(ViewerShared& shared);

}  // namespace glw
