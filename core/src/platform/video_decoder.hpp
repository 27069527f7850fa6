#pragma once
// The viewer's video decoder behind one seam: NVDEC with CUDA copies into D3D11 textures on
// Windows, libavcodec into NV12 in memory on Linux. The decoder thread owns the session: it
// re-creates the decoder for each new stream size, feeds one complete access unit at a time,
// watches the failure count and the too-large flag, and copies each picture into a plane slot.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "platform/gpu_error.hpp"
#include "platform/outputs.hpp"
#include "platform/plane_slot.hpp"

namespace glw {

// What the system decodes: HEVC 4:2:0 8-bit at all, and up to which size.
struct DecoderCaps {
  bool supported = false;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

// A picture that a feed completed; valid until the next feed or re-creation.
struct DecodedPicture {
  std::int64_t timestamp = 0;  // the one given with the access unit that produced it
  std::int32_t index = 0;      // the backend's picture number
  bool progressive = true;
  std::uint32_t width = 0;     // the displayed size
  std::uint32_t height = 0;
};

class DecoderSession {
 public:
  virtual ~DecoderSession() = default;

  virtual DecoderCaps caps() const = 0;
  // Drops the current decoder (if any) and makes one for pictures up to this size; the
  // failure count and the too-large flag start again at zero.
  virtual std::expected<void, GpuError> recreate(std::uint32_t max_width, std::uint32_t max_height) = 0;
  virtual bool has_decoder() const = 0;

  // Feeds one complete access unit and returns the newest picture it completed, or nothing.
  // Trouble inside the stream is not an error of the feed: it shows in decode_failures()
  // and too_large(). Without a decoder: "no decoder yet".
  virtual std::expected<std::optional<DecodedPicture>, GpuError> feed(std::span<const std::uint8_t> access_unit,
                                                                      std::int64_t timestamp) = 0;
  // Pictures that failed to decode since the decoder was made.
  virtual std::uint32_t decode_failures() const = 0;
  // A sequence larger than the decoder's maximum size arrived (its pictures are dropped).
  virtual bool too_large() const = 0;

  // Copies a picture of the last feed into a slot of this backend's kind.
  virtual std::expected<void, GpuError> copy_to_slot(const DecodedPicture& picture, PlaneSlot& slot) = 0;

  // The decoder thread's start and end of one watch. A watch's plane slots are new textures
  // (the render thread makes a set per watch, often at the addresses of the last set's), so
  // whatever a backend ties to them is made here, in slot order (the first failure undoes the
  // rest), and let go in end_watch together with the decoder: nothing of one watch reaches the
  // next. copy_to_slot takes only attached slots where the backend needs this (NVDEC: the CUDA
  // registrations of the textures).
  virtual std::expected<void, GpuError> attach_slots(std::span<PlaneSlot* const> slots) {
    (void)slots;
    return {};
  }
  virtual void end_watch() {}
};

// The session for the viewer's monitor, with the capabilities queried once. Linux: libavcodec,
// any monitor. Windows: "the video decoder is not available on this system yet" until the
// NVDEC session is wired.
std::expected<std::unique_ptr<DecoderSession>, GpuError> open_decoder_session(const OutputInfo& output);

// Whether decoding needs the monitor's adapter to be NVIDIA (NVDEC on Windows; not on Linux).
bool decoder_needs_nvidia();

}  // namespace glw
