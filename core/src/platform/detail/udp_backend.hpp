#pragma once
// What the portable UDP code (udp.cpp) asks of each backend, and small helpers both share.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/clock.hpp"
#include "platform/udp.hpp"

namespace glw::udp_backend {

// A socket of the family with its options set, in the order the platform wants them.
IoResult<UdpSocket> create(bool ipv6, bool dual_stack, std::size_t send_buffer, std::size_t receive_buffer);
IoResult<void> bind(const UdpSocket& socket, const SocketAddr& addr);

// On an IPv6 socket an IPv4 peer is addressed as its IPv4-mapped address.
inline SocketAddr destination(const UdpSocket& socket, const SocketAddr& to) {
  if (socket.is_ipv6() && to.is_v4()) return SocketAddr{to.ip.to_v6_mapped(), to.port, 0};
  return to;
}

inline std::uint64_t deadline_after(std::chrono::milliseconds timeout) {
  return now_us() + static_cast<std::uint64_t>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX)) * 1000;
}

// Whole milliseconds left until `deadline` (rounded up), for poll().
inline int ms_left(std::uint64_t deadline) {
  const std::uint64_t now = now_us();
  return now >= deadline ? 0 : static_cast<int>(std::min<std::uint64_t>((deadline - now + 999) / 1000, INT_MAX));
}

}  // namespace glw::udp_backend
