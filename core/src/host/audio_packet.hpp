#pragma once
// One audio ring entry, audio_capture to sender: 5 ms of 48 kHz stereo 16-bit PCM.
#include <array>
#include <cstddef>
#include <cstdint>

namespace glw {

inline constexpr std::size_t AUDIO_PCM_BYTES = 960;

struct AudioPacket {
  std::array<std::uint8_t, AUDIO_PCM_BYTES> pcm{};
  std::uint32_t sequence = 0;   // counts packets queued or dropped at a full ring
  std::uint32_t timestamp = 0;  // low 32 bits of the first frame's capture time, microseconds
};

}  // namespace glw
