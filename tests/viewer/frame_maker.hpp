/*
 * Builds the inner Video datagrams of one frame the way the sender cuts and protects them. The
 * payload is either the given bytes or, when none are given, shape.length bytes of the frame_byte
 * pattern. A VideoHeader built from FrameShape goes to fragment_frame, which fills 1200-byte
 * slots. Parity shards are then encoded over the slot bodies past their first 24 bytes, and each
 * parity slot gets a copy of the fragmented header with its own shard index. An empty result means
 * fragmenting or encoding failed.
 */
#pragma once
// The host's side of a video frame for tests and benchmarks: every inner Video datagram of one
// frame (data shards, then parity shards), as the sender cuts and protects it.
#include <cstdint>
#include <span>
#include <vector>

#include "proto/fec.hpp"
#include "proto/media.hpp"

namespace glw::test {

struct FrameShape {
  std::uint32_t frame = 1;
  std::uint32_t length = 3000;
  unsigned parity = 0;
  std::uint8_t generation = 1;
  bool keyframe = true;
  std::uint8_t reference = 1;  // for a frame that is not a keyframe
  std::uint32_t capture_time = 1000;
};

// A byte a checker can recompute from the frame number and offset alone, truncated to 0..255; for
// example, frame 1 gives 31 at offset 0 and 38 at offset 1.
inline std::uint8_t frame_byte(std::uint32_t frame, std::size_t i) {
  return static_cast<std::uint8_t>(frame * 31 + i * 7 + i / 1176);
}

inline std::vector<std::vector<std::uint8_t>> frame_datagrams(const FrameShape& shape,
                                                              std::span<const std::uint8_t> payload = {}) {
  std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
  if (payload.empty()) {
    bytes.resize(shape.length);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = frame_byte(shape.frame, i);
  }
  VideoHeader h;
  h.frame = shape.frame;
  h.flags = shape.keyframe ? VIDEO_FLAG_KEYFRAME : 0;
  h.reference = shape.keyframe ? 0 : shape.reference;
  h.generation = shape.generation;
  h.capture_time = shape.capture_time;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t k = data_shard_count(length);
  // Frames with more data shards than MAX_PARITY_DATA_SHARDS go out without parity, whatever the
  // shape asks for.
  const unsigned parity = k <= MAX_PARITY_DATA_SHARDS ? shape.parity : 0;
  std::vector<std::uint8_t> out(std::size_t{k + parity} * 1200);
  const auto fragmented = fragment_frame(h, bytes, out);
  if (!fragmented) return {};
  if (parity != 0) {
    // Encodes the k data bodies, at a stride of 1200 and with the last one
    // last_shard_bytes(length) long, into parity bodies placed in the slots after the k data
    // slots.
    if (!fec_encode_shards(std::span(out).subspan(24), 1200, k, last_shard_bytes(length),
                           std::span(out).subspan(std::size_t{k} * 1200 + 24), 1200, parity))
      return {};
    for (unsigned r = 0; r < parity; ++r) {
      VideoHeader ph = fragmented->header;
      ph.shard_index = static_cast<std::uint16_t>(k + r);
      (void)write_video_header(ph, std::span(out).subspan(std::size_t{k + r} * 1200));
    }
  }
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::uint32_t i = 0; i < k + parity; ++i) {
    // Only the last data shard is cut short; parity slots are always sent at the full 1200 bytes.
    const std::size_t len = i + 1 == k ? fragmented->last_datagram_length : 1200;
    const auto* start = out.data() + std::size_t{i} * 1200;
    datagrams.emplace_back(start, start + len);
  }
  return datagrams;
}

}  // namespace glw::test
