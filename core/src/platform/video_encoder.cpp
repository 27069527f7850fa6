/*
 * Holds the helpers every encoder shares: names of picture kinds, bitrate arithmetic, and
 * EncodedPicture's move and release logic. A non-null owner pointer marks output the encoder still
 * holds, and it is handed back once.
 */
#include "platform/video_encoder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace glw {

const char* picture_kind_name(PictureKind kind) {
  switch (kind) {
    case PictureKind::Idr: return "IDR";
    case PictureKind::Intra: return "intra";
    case PictureKind::Predicted: return "predicted";
    case PictureKind::Other: return "other";
  }
  // Reached only for a value outside the enumerators, such as one cast from a number.
  return "other";
}

std::uint32_t bits_per_second(std::uint32_t kbps) {
  // Widened to 64 bits first: 5,000,000 kbps gives 5,000,000,000 bits, which clamps to
  // 4,294,967,295.
  const std::uint64_t bits = std::uint64_t{kbps} * 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bits, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t one_frame_of_bits(std::uint32_t bits_per_second, std::uint32_t fps) {
  // Integer division: 20,000,000 bits at 60 fps gives 333,333.
  return bits_per_second / std::max<std::uint32_t>(fps, 1);
}

EncodedPicture::EncodedPicture(EncodedPicture&& other) noexcept
    : kind(other.kind),
      raw_type(other.raw_type),
      bytes(other.bytes),
      frame_index(other.frame_index),
      average_qp(other.average_qp),
      owner_(std::exchange(other.owner_, nullptr)) {}

EncodedPicture& EncodedPicture::operator=(EncodedPicture&& other) noexcept {
  if (this != &other) {
    // The target hands back its own held output before taking the other's, so none stays held.
    release();
    kind = other.kind;
    raw_type = other.raw_type;
    bytes = other.bytes;
    frame_index = other.frame_index;
    average_qp = other.average_qp;
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void EncodedPicture::release() {
  if (VideoEncoder* owner = std::exchange(owner_, nullptr)) {
    // The span points into the output the encoder takes back, so it is emptied first.
    bytes = {};
    owner->release_output();
  }
}

}  // namespace glw
