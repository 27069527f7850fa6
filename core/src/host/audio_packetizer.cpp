/*
 * Turns each captured buffer into 960-byte packets (5 ms at 48 kHz stereo 16-bit) carried across
 * calls in the AudioPacketizer's pending array, and stamps each packet with the capture time of
 * its first frame.
 */
#include "host/audio_packetizer.hpp"

#include <algorithm>
#include <cstring>

#include "app/rate_limit.hpp"
#include "base/log.hpp"

namespace glw {

bool packetize_audio(AudioPacketizer& p, std::span<const std::uint8_t> bytes, std::uint64_t t, bool silent,
                     RingProducer<AudioPacket>& ring) {
  // A partial packet is kept only if this buffer starts where it ends. For example, pending at
  // 10,000 µs with 480 bytes (120 frames, 2,500 µs) expects t = 12,500; t = 14,000 is 1,500 off,
  // so the partial is thrown away.
  if (p.fill > 0) {
    const std::uint64_t expected = p.pending_timestamp_us + audio_bytes_to_us(p.fill);
    const std::uint64_t off = t > expected ? t - expected : expected - t;
    if (off > AUDIO_GAP_TOLERANCE_US) p.fill = 0;
  }
  // Only whole 4-byte frames are taken; a trailing 1 to 3 bytes is ignored.
  const std::size_t usable = bytes.size() / 4 * 4;
  bool produced = false;
  std::size_t used = 0;
  while (used < usable) {
    // A fresh packet's time is the buffer's time plus the bytes already used. With 1,440 bytes,
    // the second packet starts at t + 5,000 µs (960 bytes is 240 frames).
    if (p.fill == 0) p.pending_timestamp_us = t + audio_bytes_to_us(used);
    const std::size_t take = std::min(usable - used, AUDIO_PCM_BYTES - p.fill);
    if (silent) std::memset(p.pending.data() + p.fill, 0, take);
    else std::memcpy(p.pending.data() + p.fill, bytes.data() + used, take);
    p.fill += take;
    used += take;
    if (p.fill < AUDIO_PCM_BYTES) continue;

    p.fill = 0;
    // An all-zero packet is skipped before it takes a sequence number, and it does not set
    // produced.
    if (std::all_of(p.pending.begin(), p.pending.end(), [](std::uint8_t b) { return b == 0; })) continue;
    AudioPacket packet;
    packet.pcm = p.pending;
    packet.sequence = p.next_sequence++;
    packet.timestamp = static_cast<std::uint32_t>(p.pending_timestamp_us);
    // push returns a value when the ring refuses the packet. The sequence number is spent either
    // way, so the receiver sees the gap.
    if (ring.push(std::move(packet))) GLW_WARN_EVERY_SECOND("audio ring full; dropping 5 ms");
    produced = true;
  }
  return produced;
}

}  // namespace glw
