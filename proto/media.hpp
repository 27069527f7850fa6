#pragma once
// Video datagrams (one shard of an encoded frame), Audio datagrams (one PCM packet), and the
// cutting of a frame into Video datagrams in the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/datagram_error.hpp"
#include "proto/prefix.hpp"

namespace glw {

inline constexpr std::size_t MAX_PLAIN_DATAGRAM = 1200;
inline constexpr std::size_t MAX_SEALED_DATAGRAM = 1232;
inline constexpr std::size_t VIDEO_HEADER_SIZE = 24;
inline constexpr std::size_t AUDIO_HEADER_SIZE = 16;
inline constexpr std::size_t SHARD_PAYLOAD = MAX_PLAIN_DATAGRAM - VIDEO_HEADER_SIZE;  // 1176
inline constexpr std::uint32_t MAX_FRAME_LENGTH = 8388608;                          // 8 MiB
inline constexpr std::uint16_t MAX_SHARD_INDEX = 8191;
inline constexpr std::uint32_t MAX_PARITY_SHARDS = 128;
inline constexpr std::uint32_t MAX_PARITY_DATA_SHARDS = 254;
inline constexpr std::uint32_t MAX_SHARDS_WITH_PARITY = 256;  // data and parity shards of one frame
inline constexpr std::uint16_t MAX_AUDIO_FRAMES = 240;

inline constexpr std::uint8_t VIDEO_FLAG_KEYFRAME = 1;
inline constexpr std::uint8_t VIDEO_FLAG_NO_RECOVERY = 2;

struct VideoHeader {
  std::uint32_t frame = 0;
  std::uint32_t frame_length = 0;
  std::uint32_t capture_time = 0;  // low 32 bits of the host's now_us
  std::uint16_t shard_index = 0;
  std::uint16_t host_latency = 0;  // µs from capture to fragmenting, saturated
  std::uint8_t flags = 0;          // bit 0 keyframe, bit 1 no recovery request on loss
  std::uint8_t generation = 0;
  std::uint8_t reference = 0;  // 1 for a frame that is not a keyframe
  bool keyframe() const { return (flags & VIDEO_FLAG_KEYFRAME) != 0; }
  friend bool operator==(const VideoHeader&, const VideoHeader&) = default;
};

struct AudioHeader {
  std::uint32_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint16_t frame_count = 0;  // stereo frames, 1..240
  std::uint8_t format = 1;        // 48 kHz, 2 channels, s16le
  friend bool operator==(const AudioHeader&, const AudioHeader&) = default;
};

struct VideoDatagram {
  VideoHeader header;
  std::span<const std::uint8_t> payload;  // view into the received datagram
};

struct AudioDatagram {
  AudioHeader header;
  std::span<const std::uint8_t> samples;  // view into the received datagram
};

// K = ceil(L / 1176): the data shards of a frame of L bytes.
constexpr std::uint32_t data_shard_count(std::uint32_t frame_length) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(frame_length) + SHARD_PAYLOAD - 1) / SHARD_PAYLOAD);
}
// r = ((L - 1) mod 1176) + 1: the bytes of the last data shard (L >= 1).
constexpr std::uint32_t last_shard_bytes(std::uint32_t frame_length) {
  return static_cast<std::uint32_t>((frame_length - 1) % SHARD_PAYLOAD + 1);
}
// Data indices 0..K-1, and parity indices K..min(K+128, 256)-1 when K <= 254; never above 8191.
bool shard_index_valid(std::uint32_t frame_length, std::uint32_t index);
// A parity index for this frame length (so K <= 254).
bool is_parity_index(std::uint32_t frame_length, std::uint32_t index);

// Validates and writes the 24-byte header, prefix included. Returns 24.
DatagramResult<std::size_t> write_video_header(const VideoHeader& header, std::span<std::uint8_t> out);
// Reads a whole Video datagram (prefix included; the prefix is not checked here).
DatagramResult<VideoDatagram> read_video(std::span<const std::uint8_t> datagram);

// Validates and writes the 16-byte header, prefix included; the caller appends 4n sample bytes.
DatagramResult<std::size_t> write_audio_header(const AudioHeader& header, std::span<std::uint8_t> out);
// Reads a whole Audio datagram (prefix included; the prefix is not checked here).
DatagramResult<AudioDatagram> read_audio(std::span<const std::uint8_t> datagram);

struct FragmentedFrame {
  VideoHeader header;  // the template with the frame length filled in
  std::uint32_t data_shards = 0;
  std::size_t last_datagram_length = 0;  // 24 + r
};

// Writes the K data datagrams at a 1200-byte stride, each slot a full 1200 bytes (the last
// shard zero-padded in the buffer, sent with its exact length).
DatagramResult<FragmentedFrame> fragment_frame(const VideoHeader& header_template,
                                               std::span<const std::uint8_t> frame, std::span<std::uint8_t> out);

}  // namespace glw
