#pragma once
// A bounded wait for a UDP socket to become readable: ppoll with microsecond time-outs on Linux,
// an FD_READ event and a high-resolution waitable timer on Windows.
#include <cstdint>
#include <expected>
#include <memory>

#include "base/io_error.hpp"
#include "platform/udp.hpp"

namespace glw {

class SocketWaiter {
 public:
  virtual ~SocketWaiter() = default;
  // Returns when a datagram is waiting or after `timeout_us` (at least 1 µs).
  virtual void wait(std::uint64_t timeout_us) = 0;
};

// Fails with the step that failed: "WSAEventSelect" (context), or a plain system error for the
// event and the timer.
struct SocketWaiterError {
  bool event_select = false;
  IoError error;
};
std::expected<std::unique_ptr<SocketWaiter>, SocketWaiterError> make_socket_waiter(const UdpSocket& socket);

}  // namespace glw
