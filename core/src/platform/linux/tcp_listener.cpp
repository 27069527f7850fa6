// POSIX TCP for the landing page: non-blocking sockets waited on with poll(), so every wait is
// bounded by the caller and sends never raise SIGPIPE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/sockaddr_native.hpp"
#include "platform/files.hpp"
#include "platform/tcp_listener.hpp"

namespace glw {
namespace {

// Turns an errno value into an IoError by way of std::generic_category, so POSIX codes reach the
// shared io_error_from_std mapping.
IoError errno_error(int err) { return io_error_from_std(std::error_code(err, std::generic_category())); }
IoError last_error() { return errno_error(errno); }
// Carries ETIMEDOUT as its code, so it matches what the system would report for the same case.
IoError timed_out() { return IoError{IoError::Kind::TimedOut, "timed out", ETIMEDOUT}; }

// Fits the wait into poll's int argument: a negative wait becomes 0, which returns at once instead
// of meaning "forever", and 3,000,000,000 ms is cut to INT_MAX.
int poll_ms(std::chrono::milliseconds wait) { return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX)); }

// Waits for `events` on `fd`; true when they came, false at the time-out.
IoResult<bool> wait_for(int fd, short events, std::chrono::milliseconds wait) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A signal restarts the poll with the whole wait again, not the time still left.
    const int rc = ::poll(&p, 1, poll_ms(wait));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

IoResult<void> make_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_error());
  return {};
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

// Setting the handle to -1 makes a second close do nothing, instead of closing a descriptor number
// that may have been reused.
void TcpStream::close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

// Tries the read first and only waits when the socket has nothing yet; a result of 0 bytes is the
// peer's orderly close, not a time-out.
IoResult<std::size_t> TcpStream::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return std::unexpected(last_error());
    auto ready = wait_for(fd, POLLIN, wait);
    if (!ready) return std::unexpected(ready.error());
    // Returns TimedOut when the wait passes with no data; a later call may still read what arrives
    // afterwards.
    if (!*ready) return std::unexpected(timed_out());
    wait = std::chrono::milliseconds(0);  // readable now: the next recv reads or reports
  }
}

// May send fewer bytes than given, and the count it returns is all that left, so callers loop over
// the rest.
IoResult<std::size_t> TcpStream::send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) {
  const int fd = static_cast<int>(handle_);
  // An empty span returns 0 without calling send at all.
  if (data.empty()) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (!would_block(errno)) return std::unexpected(last_error());
    auto ready = wait_for(fd, POLLOUT, wait);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(timed_out());
    wait = std::chrono::milliseconds(0);
  }
}

// Only ends the sending direction: the peer reads end-of-stream, and this side can still receive.
IoResult<void> TcpStream::shutdown_send() {
  if (::shutdown(static_cast<int>(handle_), SHUT_WR) != 0) return std::unexpected(last_error());
  return {};
}

void TcpListener::close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

// accept needs this: on a blocking listener accept4 would sleep instead of returning an empty
// result.
IoResult<void> TcpListener::set_nonblocking() const { return make_nonblocking(static_cast<int>(handle_)); }

// After binding to port 0, this is where the port the kernel chose can be read.
IoResult<SocketAddr> TcpListener::local_addr() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::unexpected(last_error());
  auto addr = native::from_sockaddr(storage);
  // A family that from_sockaddr does not handle is reported as EAFNOSUPPORT.
  if (!addr) return std::unexpected(errno_error(EAFNOSUPPORT));
  return *addr;
}

// Returns an empty optional when no connection is waiting; SOCK_NONBLOCK makes the new stream
// non-blocking at once, as receive and send expect.
IoResult<std::optional<Accepted>> TcpListener::accept() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  const int fd = ::accept4(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&storage), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (would_block(errno)) return std::optional<Accepted>{};
    return std::unexpected(last_error());
  }
  Accepted accepted{TcpStream(BackendKeyIssuer::issue(), fd), {}};
  // If the peer address cannot be read, the stream is still returned, with the peer left empty.
  if (auto peer = native::from_sockaddr(storage)) accepted.peer = canonical_addr(*peer);
  return std::optional<Accepted>{std::move(accepted)};
}

// True once accept has a connection ready, false at the time-out; call accept afterwards.
IoResult<bool> TcpListener::wait_acceptable(std::chrono::milliseconds timeout) const {
  return wait_for(static_cast<int>(handle_), POLLIN, timeout);
}

IoResult<TcpListener> listen_tcp(const SocketAddr& addr) {
  const int fd = ::socket(addr.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error());
  TcpListener listener(BackendKeyIssuer::issue(), fd);
  const int on = 1;
  // A restarted share takes its port back at once, past the last share's TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(last_error());
  // With V6ONLY set, an IPv6 listener takes no IPv4 connections through mapped addresses.
  if (addr.is_v6() && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    return std::unexpected(last_error());
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
    return std::unexpected(last_error());
  // At most 16 connections wait in the queue before accept takes them.
  if (::listen(fd, 16) != 0) return std::unexpected(last_error());
  return listener;
}

namespace {

// The connect blocks until it completes, because the socket only becomes non-blocking afterwards.
IoResult<TcpStream> connect_from(const SocketAddr& addr, const IpAddr* from) {
  const int fd = ::socket(addr.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(last_error());
  TcpStream stream(BackendKeyIssuer::issue(), fd);
  if (from != nullptr) {
    int local_length = 0;
    // Port 0 fixes only the source address and leaves the choice of local port to the kernel.
    const sockaddr_storage local = native::to_sockaddr(SocketAddr{*from, 0, 0}, local_length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), static_cast<socklen_t>(local_length)) != 0)
      return std::unexpected(last_error());
  }
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(length)) != 0)
    if (errno != EINTR) return std::unexpected(last_error());
  if (auto ok = make_nonblocking(fd); !ok) return std::unexpected(ok.error());
  return stream;
}

}  // namespace

IoResult<TcpStream> connect_tcp(const SocketAddr& addr) { return connect_from(addr, nullptr); }
IoResult<TcpStream> connect_tcp(const SocketAddr& addr, const IpAddr& from) { return connect_from(addr, &from); }

}  // namespace glw
