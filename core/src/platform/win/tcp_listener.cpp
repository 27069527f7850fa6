// Winsock TCP for the landing page: non-blocking sockets waited on with WSAPoll, so every wait
// is bounded by the caller.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/sockaddr_native.hpp"
#include "platform/tcp_listener.hpp"
#include "platform/win/wide.hpp"
#include "platform/win/winsock.hpp"

namespace glw {
namespace {

using win::last_wsa_error;
using win::start_winsock;
using win::wsa_error;

// The error that receive and send report when their wait ends with no readiness.
IoError timed_out() { return IoError{IoError::Kind::TimedOut, "timed out", WSAETIMEDOUT}; }

// WSAPoll takes an int of milliseconds. A negative wait becomes 0, which polls once, and a huge
// wait is capped at INT_MAX.
int poll_ms(std::chrono::milliseconds wait) { return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX)); }

// Returns true when the socket is ready for events, false when the wait runs out, and an error
// when WSAPoll fails.
IoResult<bool> wait_for(SOCKET s, SHORT events, std::chrono::milliseconds wait) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = events;
  const int rc = WSAPoll(&p, 1, poll_ms(wait));
  if (rc > 0) return true;
  if (rc == 0) return false;
  return std::unexpected(last_wsa_error());
}

IoResult<void> make_nonblocking(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return std::unexpected(last_wsa_error());
  return {};
}

// Winsock counts bytes as int, so a larger buffer is offered only up to INT_MAX and the call
// reports the shorter count.
int io_length(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

void TcpStream::close() {
  if (handle_ != -1) {
    closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
  }
}

// Tries recv first and waits only when it would block. A return of 0 means the peer closed its
// sending side.
IoResult<std::size_t> TcpStream::receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  for (;;) {
    const int n = ::recv(s, reinterpret_cast<char*>(buffer.data()), io_length(buffer.size()), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return std::unexpected(wsa_error(err));
    auto ready = wait_for(s, POLLRDNORM, wait);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(timed_out());
    // After one wait the budget drops to zero, so a second would-block only polls once. The whole
    // call therefore waits about the original wait at most.
    wait = std::chrono::milliseconds(0);
  }
}

IoResult<std::size_t> TcpStream::send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) {
  const SOCKET s = static_cast<SOCKET>(handle_);
  // An empty span returns at once without calling send.
  if (data.empty()) return std::size_t{0};
  for (;;) {
    const int n = ::send(s, reinterpret_cast<const char*>(data.data()), io_length(data.size()), 0);
    // The count may be lower than the data size, always for data over INT_MAX bytes.
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return std::unexpected(wsa_error(err));
    auto ready = wait_for(s, POLLWRNORM, wait);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::unexpected(timed_out());
    wait = std::chrono::milliseconds(0);
  }
}

IoResult<void> TcpStream::shutdown_send() {
  if (::shutdown(static_cast<SOCKET>(handle_), SD_SEND) != 0) return std::unexpected(last_wsa_error());
  return {};
}

void TcpListener::close() {
  if (handle_ != -1) {
    closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
  }
}

IoResult<void> TcpListener::set_nonblocking() const { return make_nonblocking(static_cast<SOCKET>(handle_)); }

IoResult<SocketAddr> TcpListener::local_addr() const {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (getsockname(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::unexpected(last_wsa_error());
  auto addr = native::from_sockaddr(storage);
  if (!addr) return std::unexpected(wsa_error(WSAEAFNOSUPPORT));
  return *addr;
}

// Returns an empty optional, not an error, when no connection is waiting.
IoResult<std::optional<Accepted>> TcpListener::accept() const {
  sockaddr_storage storage{};
  int length = sizeof storage;
  const SOCKET s = ::accept(static_cast<SOCKET>(handle_), reinterpret_cast<sockaddr*>(&storage), &length);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return std::optional<Accepted>{};
    return std::unexpected(wsa_error(err));
  }
  Accepted accepted{TcpStream(BackendKeyIssuer::issue(), static_cast<std::intptr_t>(s)), {}};
  // receive and send rely on WSAEWOULDBLOCK, so the stream is set non-blocking here whatever the
  // listener's mode.
  if (auto ok = make_nonblocking(s); !ok) return std::unexpected(ok.error());
  // If the address family is not recognised, the peer is left default-constructed.
  if (auto peer = native::from_sockaddr(storage)) accepted.peer = canonical_addr(*peer);
  return std::optional<Accepted>{std::move(accepted)};
}

// Polls for a pending connection: true when one is waiting, false when timeout passes.
IoResult<bool> TcpListener::wait_acceptable(std::chrono::milliseconds timeout) const {
  return wait_for(static_cast<SOCKET>(handle_), POLLRDNORM, timeout);
}

// Creates, configures, binds and listens in that order, and the first failure is returned.
IoResult<TcpListener> listen_tcp(const SocketAddr& addr) {
  if (auto ok = start_winsock(); !ok) return std::unexpected(ok.error());
  const SOCKET s = WSASocketW(addr.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(last_wsa_error());
  TcpListener listener(BackendKeyIssuer::issue(), static_cast<std::intptr_t>(s));
  // No other program may bind the same port while the share listens on it.
  BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return std::unexpected(last_wsa_error());
  // An IPv6 listener accepts only IPv6 peers, not IPv4 through mapped addresses.
  if (addr.is_v6()) {
    DWORD v6only = 1;
    if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only) != 0)
      return std::unexpected(last_wsa_error());
  }
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  if (bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) return std::unexpected(last_wsa_error());
  // A backlog of 16 connections that are waiting to be accepted.
  if (listen(s, 16) != 0) return std::unexpected(last_wsa_error());
  return listener;
}

namespace {

// The connect runs while the socket still blocks, so it is not bounded by any wait. Only later
// receive and send calls are.
IoResult<TcpStream> connect_from(const SocketAddr& addr, const IpAddr* from) {
  if (auto ok = start_winsock(); !ok) return std::unexpected(ok.error());
  const SOCKET s = WSASocketW(addr.is_v4() ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(last_wsa_error());
  TcpStream stream(BackendKeyIssuer::issue(), static_cast<std::intptr_t>(s));
  // With a source address, it binds to that address on port 0 so the system picks the local port.
  if (from != nullptr) {
    int local_length = 0;
    const sockaddr_storage local = native::to_sockaddr(SocketAddr{*from, 0, 0}, local_length);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), local_length) != 0) return std::unexpected(last_wsa_error());
  }
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) return std::unexpected(last_wsa_error());
  if (auto ok = make_nonblocking(s); !ok) return std::unexpected(ok.error());
  return stream;
}

}  // namespace

IoResult<TcpStream> connect_tcp(const SocketAddr& addr) { return connect_from(addr, nullptr); }
// Same as above, but the connection leaves from the given local address.
IoResult<TcpStream> connect_tcp(const SocketAddr& addr, const IpAddr& from) { return connect_from(addr, &from); }

}  // namespace glw
