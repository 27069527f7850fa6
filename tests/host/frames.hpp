#pragma once
// Synthetic encoded frames: deterministic bytes of a chosen size, cut into Video datagrams in a
// send buffer exactly as capture_encode hands them to the sender.
#include <gtest/gtest.h>

#include <vector>

#include "host/sender.hpp"

namespace glw::test {

inline std::vector<std::uint8_t> frame_bytes(std::uint32_t number, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t x = number * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

inline PacketizedFrame make_frame(std::uint32_t number, std::size_t length, bool keyframe, std::uint8_t generation = 0,
                                  SendBuffer buffer = {}) {
  PacketizedFrame f;
  f.buffer = buffer.bytes ? std::move(buffer) : *SendBuffer::make();
  VideoHeader h;
  h.frame = number;
  h.flags = keyframe ? VIDEO_FLAG_KEYFRAME : 0;
  h.reference = keyframe ? 0 : 1;
  h.generation = generation;
  h.capture_time = number * 16'667;
  const auto bytes = frame_bytes(number, length);
  auto fragments = fragment_frame(h, bytes, f.buffer.span());
  EXPECT_TRUE(fragments.has_value());
  if (fragments) f.fragments = *fragments;
  f.frame = number;
  return f;
}

}  // namespace glw::test
