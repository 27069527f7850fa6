#pragma once
// Frame reassembly on the viewer: Video datagrams of one stream become whole encoded frames in
// frame order, lost data shards are rebuilt from parity, and frames that cannot arrive any more
// are reported lost. Driven by the caller's clock (`now`, µs); everything is allocated at
// construction and frame buffers circulate through a fixed pool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_array.hpp"
#include "proto/fec.hpp"
#include "proto/media.hpp"

namespace glw {

// One frame's bytes. Move-only; goes to the decoder inside a Completed event and comes back
// through Reassembler::return_buffer.
class FrameBuffer {
 public:
  FrameBuffer() = default;
  // Empty (false) when the memory is not there.
  explicit FrameBuffer(std::size_t capacity) : data_(allocate_bytes(capacity)), capacity_(data_ ? capacity : 0) {}

  explicit operator bool() const { return data_ != nullptr; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::span<std::uint8_t> bytes() { return {data_.get(), capacity_}; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), capacity_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

enum class SlotState : std::uint8_t {
  Superseded = 0,
  Expired = 1,
  Failed = 3,
  Free = 4,
  Collecting = 5,
  Complete = 6,
};

// The reason byte of a Lost event.
enum class LostReason : std::uint8_t {
  Superseded = 0,  // a newer frame made it stale, or it fell too far behind the latest
  JitterWait = 1,  // the jitter wait ran out, or its datagrams stopped coming
  Announced = 2,   // the host announced a later frame
  Failed = 3,      // no buffer, oversize, inconsistent header, or parity could not repair it
};

struct ReassemblyEvent {
  enum class Kind : std::uint8_t { Completed, Lost, KeyframeNeeded };
  Kind kind = Kind::KeyframeNeeded;
  // Completed: the frame is the first header.frame_length bytes of the buffer.
  FrameBuffer buffer;
  VideoHeader header;
  std::uint64_t first_arrival = 0;
  std::uint64_t last_arrival = 0;
  // Lost: frames first .. first + count - 1.
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  LostReason reason = LostReason::Superseded;
  bool no_recovery = false;
};

enum class ReassemblyError : std::uint8_t {
  Stale = 0,
  Finished = 1,
  Duplicate = 2,
  Oversize = 3,
  Inconsistent = 4,
  NoBuffer = 5,
};

// The debug form: the variant name.
std::string_view fmt_reassembly_error(ReassemblyError error);

inline constexpr std::uint64_t MIN_JITTER_WAIT_US = 4000;
inline constexpr std::uint64_t MAX_JITTER_WAIT_US = 20000;
// Half the frame period, within MIN_JITTER_WAIT_US..MAX_JITTER_WAIT_US.
std::uint64_t jitter_wait_for_period(std::uint64_t frame_period_us);

class Reassembler {
 public:
  static constexpr std::size_t SLOTS = 8;
  static constexpr std::size_t MAX_EVENTS = 32;
  // How long the window stays tolerant of reordering after the last reordered datagram.
  static constexpr std::uint64_t REORDER_WINDOW_US = 10'000'000;
  // A datagram more frames than this ahead of the latest restarts the window; an announcement
  // further ahead than this is not believed.
  static constexpr std::uint32_t MAX_FRAMES_AHEAD = 65536;
  // A datagram more frames than this behind the latest is stale; as many different stale frames
  // as there are places to remember them mean the host restarted its numbering lower.
  static constexpr std::uint32_t MAX_FRAMES_BEHIND = 1024;
  static constexpr std::size_t STALE_FRAMES_TO_RESTART = 3;

  // max_frame_bytes: the stream's largest frame (the Config's); buffers: the pool size. The
  // buffers may be missing where memory is short (complete() says); create() refuses that case.
  Reassembler(std::uint32_t max_frame_bytes, std::size_t buffers, std::uint64_t frame_period_us);
  // A complete reassembly, or null when the memory for its buffers is not there.
  static std::unique_ptr<Reassembler> create(std::uint32_t max_frame_bytes, std::size_t buffers,
                                             std::uint64_t frame_period_us);
  // Whether every buffer the constructor asked for was there.
  bool complete() const;

  // Takes one Video datagram's header and payload; always ends by running pop_frames(now).
  std::expected<void, ReassemblyError> accept_video(const VideoHeader& header, std::span<const std::uint8_t> payload,
                                                    std::uint64_t now);
  // Emits what can be emitted from the base; true when it stopped to wait for the jitter deadline.
  bool pop_frames(std::uint64_t now);
  // Every Collecting slot whose latest datagram arrived at or before now - wait becomes Expired.
  void expire_slots(std::uint64_t now, std::uint64_t wait);
  // Frees every slot of another generation and re-bases the window.
  void drop_other_generation(std::uint8_t generation);
  // Back to the state after construction; every buffer in hand returns to the pool.
  void reset();
  // The last frame the host says it has sent (from a Pong).
  void announce_sent(std::uint32_t frame);

  std::optional<ReassemblyEvent> take_event();
  std::size_t queued_events() const { return event_count_; }
  // Gives a buffer back to the pool; a buffer of another size (or one too many) is released.
  bool return_buffer(FrameBuffer buffer);
  // Drops an event that is not handed on; a Completed event's buffer goes back to the pool.
  void drop_event(ReassemblyEvent event);

  std::uint64_t jitter_wait() const { return jitter_wait_; }
  // A new frame rate: the jitter wait follows it; frames in hand stay.
  void set_frame_period(std::uint64_t frame_period_us) { jitter_wait_ = jitter_wait_for_period(frame_period_us); }
  // When the jitter timer runs: the time at which the waiting frame is given up.
  std::optional<std::uint64_t> jitter_deadline() const;
  // The earliest time at which a timer turn (expire_slots with the jitter wait, then
  // pop_frames) can change anything: the jitter deadline, or a collecting frame's latest
  // datagram plus the jitter wait. None when nothing waits.
  std::optional<std::uint64_t> next_deadline() const;
  std::optional<std::uint32_t> announced() const;
  std::uint16_t reorderings() const { return reorderings_; }
  std::uint32_t shards_rebuilt() const { return shards_rebuilt_; }
  std::size_t free_buffers() const { return pool_.size(); }
  std::size_t buffer_size() const { return buffer_size_; }
  bool window_active() const { return window_active_; }
  std::uint32_t base() const { return base_; }
  std::optional<std::uint32_t> latest() const;
  SlotState slot_state(std::uint32_t frame) const;

 private:
  struct Slot {
    SlotState state = SlotState::Free;
    std::uint32_t frame = 0;
    VideoHeader first;
    std::uint32_t k = 0;
    std::vector<std::uint64_t> data_bits;
    std::uint32_t data_count = 0;
    ByteArray parity;
    std::array<std::uint64_t, 2> parity_bits{};
    std::uint32_t parity_count = 0;
    FrameBuffer buffer;
    std::uint64_t first_arrival = 0;
    std::uint64_t last_arrival = 0;
  };
  struct StaleId {
    bool used = false;
    std::uint32_t frame = 0;
  };

  std::expected<void, ReassemblyError> accept(const VideoHeader& h, std::span<const std::uint8_t> payload,
                                              std::uint64_t now);
  // The steps of accept, in order.
  // A numbering far from the window restarts it; Stale for a far-behind frame that does not.
  std::expected<void, ReassemblyError> restart_if_far(std::uint32_t frame);
  // The first datagram of a window.
  void open_window(std::uint32_t frame, std::uint16_t shard);
  // A newer frame becomes the latest and supersedes the collecting frames it leaves behind.
  void advance_latest(std::uint32_t frame, std::uint16_t shard, std::uint64_t now);
  // Where the frame stands: its slot, or why the datagram is not taken.
  std::expected<Slot*, ReassemblyError> slot_for(const VideoHeader& h, std::uint64_t now, bool reordered);
  // A free slot takes a buffer and the frame's header; an open one must have the same header.
  std::expected<void, ReassemblyError> open_or_check_slot(Slot& slot, const VideoHeader& h, std::uint64_t now);
  std::expected<void, ReassemblyError> store_shard(Slot& slot, const VideoHeader& h,
                                                   std::span<const std::uint8_t> payload);
  // Complete once every data shard is in, or repaired once enough shards are.
  void finish_if_whole(Slot& slot);
  void note_reordering(std::uint64_t now);
  void restart(std::uint32_t base, std::uint32_t latest);
  void free_slot(Slot& slot);
  void free_all_slots();
  void fail_slot(Slot& slot, std::uint32_t frame, const VideoHeader& h);
  void recover_slot(Slot& slot);
  void push_event(ReassemblyEvent event);
  void push_lost(std::uint32_t first, std::uint32_t count, LostReason reason, bool no_recovery);
  bool reorder_open(std::uint64_t now) const { return now < reorder_end_; }
  // How far behind the latest a frame may be before it is given up: one frame further while
  // datagrams have lately been arriving out of order.
  std::uint32_t superseding_distance(std::uint64_t now) const { return reorder_open(now) ? 2u : 1u; }
  // The host's announcement says frame `frame` was sent (and is usable for this window).
  bool announced_covers(std::uint32_t frame) const;
  // Frames from `from` on that no slot holds, up to the nearest held frame.
  std::uint32_t unheld_run(std::uint32_t from) const;

  std::uint32_t max_frame_bytes_;
  std::size_t buffer_size_;
  std::size_t pool_capacity_;
  std::uint64_t jitter_wait_;

  std::array<Slot, SLOTS> slots_;
  std::vector<FrameBuffer> pool_;
  std::unique_ptr<FecWork> fec_work_;

  bool window_active_ = false;
  std::uint32_t base_ = 0;
  bool latest_known_ = false;
  std::uint32_t latest_ = 0;
  std::uint16_t latest_shard_ = 0;
  std::array<StaleId, STALE_FRAMES_TO_RESTART> stale_{};
  bool announced_known_ = false;
  std::uint32_t announced_ = 0;
  bool jitter_started_ = false;
  std::uint64_t jitter_start_ = 0;
  std::uint64_t reorder_end_ = 0;
  std::uint16_t reorderings_ = 0;
  std::uint32_t shards_rebuilt_ = 0;

  std::array<ReassemblyEvent, MAX_EVENTS> events_;
  std::size_t event_head_ = 0;
  std::size_t event_count_ = 0;
};

}  // namespace glw
