/*
 * Packs each pair of values that threads exchange through a single atomic into one 64-bit word.
 * Bit 63 marks the word as valid, so the zero a fresh atomic starts with unpacks as absent. It
 * also guards the capture info with a mutex for whole-struct reads and writes.
 */
#include "host/host_shared.hpp"

namespace glw {

std::uint64_t pack_last_idr(std::uint32_t frame, std::uint64_t now_us) {
  // Keeping only 31 bits of milliseconds wraps about every 24.8 days; now_us 5,000,000 gives 5000.
  const std::uint64_t millis = (now_us / 1000) & 0x7FFF'FFFFu;
  // The frame takes bits 31..62, all 32 of its bits. For example, frame 7 at 5000 ms packs to (1
  // << 63) | (7 << 31) | 5000.
  return (std::uint64_t{1} << 63) | (std::uint64_t{frame} << 31) | millis;
}

std::optional<LastIdr> unpack_last_idr(std::uint64_t word) {
  if ((word >> 63) == 0) return std::nullopt;
  // The u32 cast after the shift by 31 drops the validity bit, leaving only the frame.
  return LastIdr{static_cast<std::uint32_t>(word >> 31), static_cast<std::uint32_t>(word & 0x7FFF'FFFFu)};
}

std::uint64_t pack_first_frame(std::uint8_t epoch, std::uint32_t frame) {
  return (std::uint64_t{1} << 63) | (std::uint64_t{epoch} << 32) | frame;
}

std::optional<FirstFrame> unpack_first_frame(std::uint64_t word) {
  if ((word >> 63) == 0) return std::nullopt;
  // The u8 cast keeps bits 32..39, the epoch, and the u32 cast keeps the low 32 bits, the frame.
  return FirstFrame{static_cast<std::uint8_t>(word >> 32), static_cast<std::uint32_t>(word)};
}

void HostShared::publish_capture_info(CaptureInfo info) {
  // Setting present here means any published info reads as present, unlike the default-constructed
  // value, where present is 0.
  info.present = 1;
  std::lock_guard lock(capture_mutex_);
  capture_ = info;
}

CaptureInfo HostShared::capture_info() const {
  std::lock_guard lock(capture_mutex_);
  return capture_;
}

}  // namespace glw
