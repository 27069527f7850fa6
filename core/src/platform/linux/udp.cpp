// POSIX UDP sockets, made to behave like the Winsock ones: errors that a connected socket
// reports for an earlier ICMP message (refused, host or network unreachable) are consumed
// and the receive goes on waiting; oversize datagrams are found with MSG_TRUNC and dropped;
// buffers above the system's cap are forced when permitted.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "platform/detail/sockaddr_native.hpp"
#include "platform/udp.hpp"
#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/udp_backend.hpp"

namespace glw {
namespace {

// Wraps a raw errno value in an IoError through std::generic_category, so callers can also pass a
// chosen code such as ETIMEDOUT or EMSGSIZE, not only the current errno.
IoError errno_error(int err) { return io_error_from_std(std::error_code(err, std::generic_category())); }
// Reads errno when called, so it must run straight after the failing system call, before any other
// call can overwrite errno.
IoError last_error() { return errno_error(errno); }

// The socket's handle holds the POSIX descriptor; it is cast back to int for the system calls
// below.
int fd_of(const UdpSocket& s) { return static_cast<int>(s.handle()); }

// An ICMP report of an earlier send, delivered to a connected socket.
bool is_icmp_report(int err) { return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH; }

// Sets a buffer size; when the system caps it, forces it (needs CAP_NET_ADMIN) or else
// says once per kind what the socket got.
void set_buffer(int fd, int option, int force_option, std::size_t wanted, const char* what) {
  // Clamped to INT_MAX / 2 because Linux stores and reports twice the size asked for, and that
  // doubled value must still fit the int that getsockopt fills; asking for 4 GiB becomes
  // 1073741823.
  const int value = static_cast<int>(std::min<std::size_t>(wanted, INT_MAX / 2));
  // The result is not checked: the size read back below decides what happens next.
  setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
  int got = 0;
  socklen_t len = sizeof got;
  // If this call fails, got stays 0, the check below fails, and the code goes on to try the force
  // option.
  getsockopt(fd, SOL_SOCKET, option, &got, &len);
  // Example: asking for 4194304 bytes under a 212992-byte cap reads back 425984; half of that is
  // below 4194304, so the size is forced.
  if (got / 2 >= value) return;  // Linux reports twice the size it was given
  // The force option ignores the system cap but succeeds only for a privileged process; when it
  // works, no warning is given.
  if (setsockopt(fd, SOL_SOCKET, force_option, &value, sizeof value) == 0) return;
  static std::atomic<bool> told_send{false};
  static std::atomic<bool> told_receive{false};
  // There is one flag per direction, so a warning about the send buffer does not hide one about
  // the receive buffer; exchange lets only the first caller across all threads log.
  std::atomic<bool>& told = option == SO_SNDBUF ? told_send : told_receive;
  if (!told.exchange(true))
    GLW_WARN("UDP {} buffer capped at {} bytes by the system (asked for {}); raise net.core.{}mem_max to allow more",
             what, got / 2, value, option == SO_SNDBUF ? "w" : "r");
}

}  // namespace

namespace udp_backend {

// Only the socket call and the dual-stack option can fail creation; buffer sizing is best effort
// and never reports an error.
IoResult<UdpSocket> create(bool ipv6, bool dual_stack, std::size_t send_buffer, std::size_t receive_buffer) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(last_error());
  UdpSocket socket(BackendKeyIssuer::issue(), fd, ipv6);
  // Clearing IPV6_V6ONLY lets one IPv6 socket also carry IPv4 peers, as IPv4-mapped addresses.
  if (dual_stack) {
    const int off = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) return std::unexpected(last_error());
  }
  set_buffer(fd, SO_SNDBUF, SO_SNDBUFFORCE, send_buffer, "send");
  set_buffer(fd, SO_RCVBUF, SO_RCVBUFFORCE, receive_buffer, "receive");
  return socket;
}

// to_sockaddr fills in the address length that matches the address family, and bind needs that
// length.
IoResult<void> bind(const UdpSocket& socket, const SocketAddr& addr) {
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
    return std::unexpected(last_error());
  return {};
}

}  // namespace udp_backend

void UdpSocket::close() {
  // Setting the handle to -1 after closing makes a second close do nothing.
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

// Reports the address the system actually bound, which after binding to port 0 includes the port
// it chose.
IoResult<SocketAddr> UdpSocket::local_addr() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_of(*this), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::unexpected(last_error());
  auto addr = native::from_sockaddr(storage);
  // A family that from_sockaddr cannot convert is reported as EAFNOSUPPORT.
  if (!addr) return std::unexpected(errno_error(EAFNOSUPPORT));
  return *addr;
}

// MSG_NOSIGNAL stops a failing send from raising SIGPIPE; a send interrupted by a signal (EINTR)
// is retried, and any other error is returned.
IoResult<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> data, const SocketAddr& to) const {
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(udp_backend::destination(*this, to), length);
  for (;;) {
    const ssize_t n = ::sendto(fd_of(*this), data.data(), data.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Once connected, the socket receives ICMP reports about earlier sends as errors; recv_from
// consumes them.
IoResult<void> UdpSocket::connect(const SocketAddr& peer) const {
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(udp_backend::destination(*this, peer), length);
  if (::connect(fd_of(*this), reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
    return std::unexpected(last_error());
  return {};
}

// Has no destination argument, so the socket must have been connected first; EINTR is retried as
// in send_to.
IoResult<std::size_t> UdpSocket::send(std::span<const std::uint8_t> data) const {
  for (;;) {
    const ssize_t n = ::send(fd_of(*this), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<bool> UdpSocket::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd p{fd_of(*this), POLLIN, 0};
  // The deadline is fixed once, so a poll interrupted by a signal retries with only the time that
  // is left, not the full timeout again.
  const std::uint64_t deadline = udp_backend::deadline_after(timeout);
  for (;;) {
    const int r = ::poll(&p, 1, udp_backend::ms_left(deadline));
    // True means a datagram or an error is ready to read, false means the deadline passed.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

// Every pass through the loop shares one deadline, so consumed ICMP reports and spurious wakeups
// never extend the wait past the timeout.
IoResult<Received> UdpSocket::recv_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) const {
  const std::uint64_t deadline = udp_backend::deadline_after(timeout);
  for (;;) {
    auto ready = wait_readable(std::chrono::milliseconds(udp_backend::ms_left(deadline)));
    if (!ready) return std::unexpected(ready.error());
    // Running out of time is returned as ETIMEDOUT, which is_timeout treats as a timeout.
    if (!*ready) return std::unexpected(errno_error(ETIMEDOUT));

    sockaddr_storage storage{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &storage;
    msg.msg_namelen = sizeof storage;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC makes the call return the datagram's real length.
    const ssize_t n = ::recvmsg(fd_of(*this), &msg, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      const int err = errno;
      // EAGAIN after a ready poll means another reader took the datagram first; these cases and
      // ICMP reports go back to waiting with the time left.
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || is_icmp_report(err)) continue;
      return std::unexpected(errno_error(err));
    }
    // With MSG_TRUNC, n is the datagram's full length: a 1500-byte datagram read into a 1200-byte
    // buffer gives 1500, and since the datagram is already consumed it is dropped as EMSGSIZE.
    if (static_cast<std::size_t>(n) > buffer.size()) return std::unexpected(errno_error(EMSGSIZE));
    auto from = native::from_sockaddr(storage);
    if (!from) from = SocketAddr{};  // a connected socket may leave the name empty
    return Received{static_cast<std::size_t>(n), *from};
  }
}

// Linux reports ICMP errors only on connected sockets, and recv_from consumes them.
IoResult<void> disable_udp_resets(const UdpSocket&) { return {}; }

// Sorts errors that a receive loop should treat as "nothing usable arrived" rather than as fatal:
// would-block, timeout, reset, oversize datagrams, ENETRESET and ICMP reports.
bool is_timeout(const IoError& error) {
  using K = IoError::Kind;
  if (error.kind == K::WouldBlock || error.kind == K::TimedOut || error.kind == K::ConnectionReset) return true;
  return error.code == EMSGSIZE || error.code == ENETRESET || is_icmp_report(error.code);
}

IoResult<std::vector<SocketAddr>> resolve_ipv4(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string name(host);
  // No service name is passed, so the port is added to each result by hand below.
  const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; other codes carry only gai_strerror's text.
    IoError e = rc == EAI_SYSTEM ? last_error() : IoError::other(gai_strerror(rc));
    if (rc == EAI_NONAME || rc == EAI_NODATA) e.kind = IoError::Kind::NotFound;
    return std::unexpected(e);
  }
  std::vector<SocketAddr> out;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Skips any entry that is not IPv4 or is too short for a sockaddr_in before copying it.
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, a->ai_addr, sizeof(sockaddr_in));
    if (auto addr = native::from_sockaddr(storage)) out.push_back(SocketAddr{addr->ip, port, 0});
  }
  ::freeaddrinfo(list);
  // The list can be empty when no entry passes the checks; that still counts as success.
  return out;
}

}  // namespace glw
