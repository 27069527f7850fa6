#include <poll.h>

#include <cerrno>
#include <ctime>

#include "platform/socket_waiter.hpp"

namespace glw {
namespace {

class PollWaiter final : public SocketWaiter {
 public:
  explicit PollWaiter(int fd) : fd_(fd) {}
  void wait(std::uint64_t timeout_us) override {
    if (timeout_us == 0) timeout_us = 1;
    pollfd p{fd_, POLLIN, 0};
    timespec ts{static_cast<time_t>(timeout_us / 1'000'000), static_cast<long>((timeout_us % 1'000'000) * 1000)};
    // An interrupted wait simply ends early: the caller's loop looks at the clock again.
    (void)::ppoll(&p, 1, &ts, nullptr);
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<SocketWaiter>, SocketWaiterError> make_socket_waiter(const UdpSocket& socket) {
  if (!socket.is_open()) return std::unexpected(SocketWaiterError{false, IoError::invalid_input("the socket is closed")});
  return std::make_unique<PollWaiter>(static_cast<int>(socket.handle()));
}

}  // namespace glw
