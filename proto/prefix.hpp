#pragma once
// The four bytes every datagram starts with: "gl", the protocol version and the kind.
#include <cstddef>
#include <cstdint>

namespace glw {

inline constexpr std::uint8_t DATAGRAM_MAGIC[2] = {'g', 'l'};
inline constexpr std::uint8_t PROTOCOL_VERSION = 2;
inline constexpr std::size_t PREFIX_SIZE = 4;

enum class DatagramKind : std::uint8_t {
  Hello = 1,
  Reject = 2,
  Config = 3,
  Ping = 4,
  Pong = 5,
  RecoveryRequest = 6,
  Bye = 7,
  Punch = 10,
  Video = 64,
  Audio = 65,
  SealedHost = 128,
  SealedViewer = 129,
};

}  // namespace glw
