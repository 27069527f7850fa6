/*
 * Writes and reads the fixed binary headers of Video and Audio datagrams through ByteWriter and
 * ByteReader, and cuts an encoded frame into Video datagrams. Both kinds begin with a four-byte
 * prefix of two magic bytes, the protocol version and the kind; the readers skip it without
 * checking it. header_valid serves both writing and reading of video, so the same range rules hold
 * in both directions. fragment_frame fills the caller's buffer with K fixed-size slots and reports
 * the exact length of the last datagram, which alone is shorter.
 */
#include "proto/media.hpp"

#include <algorithm>
#include <cstring>

#include "proto/cursor.hpp"
#include "proto/datagram.hpp"

namespace glw {
namespace {

bool header_valid(const VideoHeader& h) {
  // A non-keyframe must name a non-zero reference, and the index must fit the frame's shard
  // layout.
  return h.frame_length >= 1 && h.frame_length <= MAX_FRAME_LENGTH && h.shard_index <= MAX_SHARD_INDEX &&
         ((h.flags & VIDEO_FLAG_KEYFRAME) != 0 || h.reference != 0) && shard_index_valid(h.frame_length, h.shard_index);
}

void write_prefix(ByteWriter& w, DatagramKind kind) {
  w.u8(DATAGRAM_MAGIC[0]);
  w.u8(DATAGRAM_MAGIC[1]);
  w.u8(PROTOCOL_VERSION);
  w.u8(static_cast<std::uint8_t>(kind));
}

void write_video_fields(ByteWriter& w, const VideoHeader& h) {
  write_prefix(w, DatagramKind::Video);
  w.u32(h.frame);
  w.u32(h.frame_length);
  w.u16(h.shard_index);
  // Only the two defined flag bits are written. The fields add up to 4 + 4 + 4 + 2 + 1 + 1 + 4 + 2
  // + 1 + 1 = 24 bytes, VIDEO_HEADER_SIZE.
  w.u8(h.flags & 0x3);
  w.u8(h.generation);
  w.u32(h.capture_time);
  w.u16(h.host_latency);
  w.u8(h.reference);
  w.u8(0);
}

}  // namespace

bool is_parity_index(std::uint32_t frame_length, std::uint32_t index) {
  const std::uint32_t k = data_shard_count(frame_length);
  // For example, K = 10 gives parity indices 10..137, and K = 200 gives 200..255 because of the
  // 256 cap. K = 255 has no parity at all.
  return k <= MAX_PARITY_DATA_SHARDS && index >= k && index < std::min<std::uint32_t>(k + MAX_PARITY_SHARDS, MAX_SHARDS_WITH_PARITY);
}

bool shard_index_valid(std::uint32_t frame_length, std::uint32_t index) {
  if (index > MAX_SHARD_INDEX) return false;
  return index < data_shard_count(frame_length) || is_parity_index(frame_length, index);
}

DatagramResult<std::size_t> write_video_header(const VideoHeader& header, std::span<std::uint8_t> out) {
  if (!header_valid(header)) return std::unexpected(DatagramError::OutOfRange);
  if (out.size() < VIDEO_HEADER_SIZE) return std::unexpected(DatagramError::BufferTooSmall);
  ByteWriter w(out);
  write_video_fields(w, header);
  return w.written();
}

DatagramResult<VideoDatagram> read_video(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < VIDEO_HEADER_SIZE) return std::unexpected(DatagramError::Short);
  ByteReader r(datagram);
  // Skips the prefix.
  r.skip(4);
  VideoHeader h;
  h.frame = r.u32();
  h.frame_length = r.u32();
  h.shard_index = r.u16();
  h.flags = r.u8();
  h.generation = r.u8();
  h.capture_time = r.u32();
  h.host_latency = r.u16();
  h.reference = r.u8();
  r.skip(1);
  if (!header_valid(h)) return std::unexpected(DatagramError::OutOfRange);
  const std::uint32_t k = data_shard_count(h.frame_length);
  // Only the last data shard is shorter. For L = 2000, K = 2 and r = 824, so index 1 must be 848
  // bytes; every other index, parity included, must be 1200.
  const std::size_t expected =
      h.shard_index == k - 1 ? VIDEO_HEADER_SIZE + last_shard_bytes(h.frame_length) : MAX_PLAIN_DATAGRAM;
  if (datagram.size() != expected) return std::unexpected(DatagramError::LengthMismatch);
  return VideoDatagram{h, datagram.subspan(VIDEO_HEADER_SIZE)};
}

DatagramResult<std::size_t> write_audio_header(const AudioHeader& header, std::span<std::uint8_t> out) {
  // frame_count must lie in 1..MAX_AUDIO_FRAMES, the same range read_audio checks.
  if (header.frame_count < 1 || header.frame_count > MAX_AUDIO_FRAMES) return std::unexpected(DatagramError::OutOfRange);
  if (out.size() < AUDIO_HEADER_SIZE) return std::unexpected(DatagramError::BufferTooSmall);
  ByteWriter w(out);
  write_prefix(w, DatagramKind::Audio);
  w.u32(header.sequence);
  w.u32(header.timestamp);
  w.u8(header.format);
  w.u8(0);
  w.u16(header.frame_count);
  return w.written();
}

DatagramResult<AudioDatagram> read_audio(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < AUDIO_HEADER_SIZE) return std::unexpected(DatagramError::Short);
  ByteReader r(datagram);
  r.skip(4);
  AudioHeader h;
  h.sequence = r.u32();
  h.timestamp = r.u32();
  h.format = r.u8();
  r.skip(1);
  h.frame_count = r.u16();
  if (h.frame_count < 1 || h.frame_count > MAX_AUDIO_FRAMES) return std::unexpected(DatagramError::OutOfRange);
  // Each stereo s16 frame is 4 bytes, so 240 frames need 16 + 960 = 976 bytes.
  if (datagram.size() != AUDIO_HEADER_SIZE + 4u * h.frame_count) return std::unexpected(DatagramError::LengthMismatch);
  return AudioDatagram{h, datagram.subspan(AUDIO_HEADER_SIZE)};
}

DatagramResult<FragmentedFrame> fragment_frame(const VideoHeader& header_template,
                                               std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
  // These checks repeat header_valid's rules here because the template's frame_length is not
  // filled in yet.
  if (frame.empty() || frame.size() > MAX_FRAME_LENGTH ||
      ((header_template.flags & VIDEO_FLAG_KEYFRAME) == 0 && header_template.reference == 0)) {
    return std::unexpected(DatagramError::OutOfRange);
  }
  const auto length = static_cast<std::uint32_t>(frame.size());
  const std::uint32_t k = data_shard_count(length);
  // Room for K full 1200-byte slots is needed even though the last datagram is sent shorter.
  if (out.size() < static_cast<std::size_t>(k) * MAX_PLAIN_DATAGRAM) return std::unexpected(DatagramError::BufferTooSmall);

  VideoHeader h = header_template;
  h.frame_length = length;
  // Masking matches what write_video_fields stores, so the returned header equals the written one.
  h.flags &= 0x3;
  for (std::uint32_t i = 0; i < k; ++i) {
    h.shard_index = static_cast<std::uint16_t>(i);
    auto slot = out.subspan(static_cast<std::size_t>(i) * MAX_PLAIN_DATAGRAM, MAX_PLAIN_DATAGRAM);
    ByteWriter w(slot);
    write_video_fields(w, h);
    const std::size_t offset = static_cast<std::size_t>(i) * SHARD_PAYLOAD;
    // For L = 2000, slot 1 takes 824 bytes from offset 1176 and pads the remaining 352 with zeros.
    const std::size_t take = std::min(SHARD_PAYLOAD, frame.size() - offset);
    std::memcpy(slot.data() + VIDEO_HEADER_SIZE, frame.data() + offset, take);
    if (take < SHARD_PAYLOAD) std::memset(slot.data() + VIDEO_HEADER_SIZE + take, 0, SHARD_PAYLOAD - take);
  }
  // The returned header describes the whole frame, not the last shard written.
  h.shard_index = 0;
  return FragmentedFrame{h, k, VIDEO_HEADER_SIZE + last_shard_bytes(length)};
}

}  // namespace glw
