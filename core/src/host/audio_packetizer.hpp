#pragma once
// Cuts captured sound into 5 ms packets for the sender. Bytes that do not continue the pending
// packet in time (more than 1 ms off) start a new one; silence becomes zeros, and packets of
// nothing but zeros are not sent and use no sequence number.
#include <array>
#include <cstdint>
#include <span>

#include "app/ring.hpp"
#include "host/audio_packet.hpp"

namespace glw {

inline constexpr std::uint64_t AUDIO_GAP_TOLERANCE_US = 1000;

struct AudioPacketizer {
  std::array<std::uint8_t, AUDIO_PCM_BYTES> pending{};
  std::size_t fill = 0;
  std::uint64_t pending_timestamp_us = 0;
  std::uint32_t next_sequence = 0;
};

// The microseconds that `bytes` of 48 kHz stereo 16-bit sound last (whole frames, rounded down).
constexpr std::uint64_t audio_bytes_to_us(std::uint64_t bytes) { return bytes / 4 * 1'000'000 / 48'000; }

// One captured buffer; true when a packet was produced (queued, or lost to a full ring).
bool packetize_audio(AudioPacketizer& packetizer, std::span<const std::uint8_t> bytes, std::uint64_t timestamp_us,
                     bool silent, RingProducer<AudioPacket>& ring);

}  // namespace glw
