#pragma once
// One NVENC encode session driven through the driver's function list: open, encode one
// registered input at a time, change the bitrate, tear down in the driver's order. The
// Direct3D objects and the completion event come from the backend; everything here runs
// against any NvencApi table, so tests drive it with fake function lists.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/gpu_error.hpp"
#include "platform/detail/nvenc_settings.hpp"
#include "platform/detail/nvidia_loader.hpp"

namespace glw::nvenc {

inline constexpr const char* NO_SUCH_INPUT = "no such encoder input";
inline constexpr const char* EVENT_TIMED_OUT = "NVENC completion event timed out";

// The event the driver signals when a picture is done (an auto-reset Windows event).
class CompletionEvent {
 public:
  virtual ~CompletionEvent() = default;
  virtual void* handle() const = 0;
  // True when the event was signalled within the time-out.
  virtual bool wait(std::uint32_t timeout_ms) = 0;
};
using EventFactory = std::function<std::expected<std::unique_ptr<CompletionEvent>, GpuError>()>;

class NvencSession;

// One encoded picture while its output is locked. Releasing it (or dropping it) unlocks the
// output, then unmaps the input. It must be released before its session is dropped.
class LockedBitstream {
 public:
  LockedBitstream() = default;
  LockedBitstream(LockedBitstream&& other) noexcept;
  LockedBitstream& operator=(LockedBitstream&& other) noexcept;
  LockedBitstream(const LockedBitstream&) = delete;
  LockedBitstream& operator=(const LockedBitstream&) = delete;
  ~LockedBitstream() { release(); }

  void release();
  std::span<const std::uint8_t> bytes() const { return {data, size}; }

  PictureKind kind = PictureKind::Other;
  std::uint32_t picture_type = 0;
  const NvencSession* session = nullptr;
  void* mapped_input = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint64_t frame_index = 0;
  std::uint32_t average_qp = 0;
  bool locked = false;
};

class NvencSession {
 public:
  // Opens a session on `device` (an ID3D11Device) and registers `inputs` (textures, in the
  // caller's order). A failure tears down whatever was made.
  static std::expected<std::unique_ptr<NvencSession>, GpuError> open(const NvencApi& api, void* device,
                                                                     std::span<void* const> inputs,
                                                                     const EncoderParams& params,
                                                                     const EventFactory& make_event);
  ~NvencSession();
  NvencSession(const NvencSession&) = delete;
  NvencSession& operator=(const NvencSession&) = delete;

  // Encodes input number `input` and waits for it. After a time-out the session is dead:
  // a late completion could wake a later wait for the wrong picture, so every later call
  // fails until the caller opens a new session.
  std::expected<LockedBitstream, GpuError> encode(std::size_t input, bool force_idr, std::uint32_t timeout_ms);
  std::expected<void, GpuError> set_bitrate(std::uint32_t kbps);

  const EncoderParams& params() const { return params_; }
  std::uint64_t next_frame_index() const { return frame_counter_; }
  bool dead() const { return dead_; }

 private:
  friend class LockedBitstream;
  // The configuration and the initialisation parameters that point at it, in one block
  // that never moves.
  struct Settings {
    NV_ENC_CONFIG config{};
    NV_ENC_INITIALIZE_PARAMS init{};
  };

  explicit NvencSession(const NvencApi& api) : api_(&api) {}
  GpuError failure(const char* call, NVENCSTATUS status) const;
  void unmap(void* mapped) const;

  const NvencApi* api_;
  std::vector<void*> registrations_;  // one per input, null until registered
  std::unique_ptr<Settings> settings_;
  void* encoder_ = nullptr;
  void* bitstream_ = nullptr;
  std::unique_ptr<CompletionEvent> event_;
  std::uint64_t frame_counter_ = 0;
  EncoderParams params_;
  bool event_registered_ = false;
  bool dead_ = false;
};

}  // namespace glw::nvenc
