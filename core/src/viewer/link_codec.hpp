#pragma once
// The viewer link's datagram rules, free of sockets: sealing a control message in the viewer
// form, and sorting a received datagram into STUN, a sealed datagram from the host (opened and
// checked against its replay window), an unsealed Reject, or something dropped.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/keys.hpp"
#include "crypto/seal.hpp"
#include "proto/messages.hpp"
#include "proto/replay_window.hpp"
#include "proto/socket_addr.hpp"
#include "viewer/log_hook.hpp"

namespace glw {

inline constexpr std::size_t RECV_BUFFER_SIZE = 2048;
inline constexpr std::size_t MAX_PROBE_HELLO = 1232;

struct RecvOutcome {
  enum class Kind : std::uint8_t { Nothing, Stun, Sealed, UnsealedReject, Dropped };
  Kind kind = Kind::Nothing;
  SocketAddr from;
  std::span<const std::uint8_t> inner;  // Sealed: the opened inner datagram; Stun: the message (caller's buffer)
  std::uint8_t selector = 0;            // Sealed: the host thread that sealed it, and its number there
  std::uint64_t packet_number = 0;
  Reject reject;                        // UnsealedReject

  static RecvOutcome nothing() { return {}; }
};

using ReplayWindows = std::array<ReplayWindow, 2>;

// Sorts one received datagram; a sealed one is opened in place in `datagram`.
RecvOutcome classify_datagram(std::span<std::uint8_t> datagram, const SocketAddr& from, const AeadKey& host_key,
                              ReplayWindows& windows);

// True for a STUN message: at least 8 bytes, first byte below 64, the magic cookie at 4..7.
bool looks_like_stun(std::span<const std::uint8_t> datagram);

// Encodes `message` behind a viewer header and seals it into `out` (1232 bytes). Nothing when
// it does not encode or seal; the failure is logged at most once per second.
struct ControlSealer {
  ViewerKey key;
  LogHook log;
  Throttle encode_warning{};
  Throttle seal_warning{};

  std::optional<std::size_t> seal(const Message& message, std::span<std::uint8_t> out, std::uint64_t now);
};

// An unsealed probe Hello for a direct address: token zero, limits and name zero, our app
// version, flags bit 0; at most 1232 bytes.
std::optional<std::size_t> encode_probe_hello(std::span<std::uint8_t> out);

}  // namespace glw
