#pragma once
// A sine tone for the sound tests: written as a WAV file for paplay, and found again in captured
// samples by the power at its frequency.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace glw::test {

// A 48 kHz stereo 16-bit WAV file of a sine tone.
inline void write_tone(const std::filesystem::path& path, double hz, double seconds, double amplitude) {
  const auto frames = static_cast<std::uint32_t>(48000 * seconds);
  std::vector<std::int16_t> samples;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / 48000.0)));
    samples.push_back(v);
    samples.push_back(v);
  }
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(192000);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

// Power of one frequency in the samples (Goertzel).
inline double power_at(const std::vector<double>& x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 48000.0;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

}  // namespace glw::test
