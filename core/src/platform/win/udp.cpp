// Winsock UDP sockets: overlapped-capable, not inherited, with the UDP connection- and
// network-reset reports switched off, waiting with WSAPoll.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "platform/detail/sockaddr_native.hpp"
#include "platform/udp.hpp"
#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/udp_backend.hpp"
#include "platform/win/wide.hpp"
#include "platform/win/winsock.hpp"

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif

namespace glw {
namespace {

using win::last_wsa_error;
using win::start_winsock;
using win::wsa_error;

SOCKET sock_of(const UdpSocket& s) { return static_cast<SOCKET>(s.handle()); }

IoResult<void> set_int_option(SOCKET s, int level, int option, int value) {
  if (setsockopt(s, level, option, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return std::unexpected(last_wsa_error());
  return {};
}

// Buffer sizes above INT_MAX are capped there, because setsockopt takes an int.
int buffer_size(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Datagrams carry at most INT_MAX bytes. A longer span is cut, not split.
int send_length(std::span<const std::uint8_t> data) { return static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)); }

// Turns a Winsock ioctl setting off by passing FALSE as its input. No output buffer is needed.
IoResult<void> switch_off(SOCKET s, DWORD code) {
  BOOL off = FALSE;
  DWORD returned = 0;
  if (WSAIoctl(s, code, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr) != 0)
    return std::unexpected(last_wsa_error());
  return {};
}

}  // namespace

namespace udp_backend {

// Sets options in order: dual-stack first when asked, then the send and receive buffer sizes. The
// first failure is returned.
IoResult<UdpSocket> create(bool ipv6, bool dual_stack, std::size_t send_buffer, std::size_t receive_buffer) {
  if (auto ok = start_winsock(); !ok) return std::unexpected(ok.error());
  const SOCKET s = WSASocketW(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::unexpected(wsa_error(static_cast<int>(GetLastError())));
  UdpSocket socket(BackendKeyIssuer::issue(), static_cast<std::intptr_t>(s), ipv6);
  if (dual_stack) {
    // Clearing IPV6_V6ONLY lets an IPv6 socket also carry IPv4 traffic through mapped addresses.
    if (auto ok = set_int_option(s, IPPROTO_IPV6, IPV6_V6ONLY, 0); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = set_int_option(s, SOL_SOCKET, SO_SNDBUF, buffer_size(send_buffer)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = set_int_option(s, SOL_SOCKET, SO_RCVBUF, buffer_size(receive_buffer)); !ok)
    return std::unexpected(ok.error());
  return socket;
}

IoResult<void> bind(const UdpSocket& socket, const SocketAddr& addr) {
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(addr, length);
  if (::bind(sock_of(socket), reinterpret_cast<const sockaddr*>(&storage), length) != 0)
    return std::unexpected(last_wsa_error());
  return {};
}

}  // namespace udp_backend

void UdpSocket::close() {
  if (handle_ != -1) {
    closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
  }
}

IoResult<SocketAddr> UdpSocket::local_addr() const {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (getsockname(sock_of(*this), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::unexpected(last_wsa_error());
  auto addr = native::from_sockaddr(storage);
  if (!addr) return std::unexpected(wsa_error(WSAEAFNOSUPPORT));
  return *addr;
}

IoResult<std::size_t> UdpSocket::send_to(std::span<const std::uint8_t> data, const SocketAddr& to) const {
  int length = 0;
  // The target goes through udp_backend::destination with this socket before conversion, as in
  // connect below.
  const sockaddr_storage storage = native::to_sockaddr(udp_backend::destination(*this, to), length);
  const int n = ::sendto(sock_of(*this), reinterpret_cast<const char*>(data.data()), send_length(data), 0,
                         reinterpret_cast<const sockaddr*>(&storage), length);
  if (n == SOCKET_ERROR) return std::unexpected(last_wsa_error());
  return static_cast<std::size_t>(n);
}

// Connecting a UDP socket fixes the peer for send and limits received datagrams to that peer.
IoResult<void> UdpSocket::connect(const SocketAddr& peer) const {
  int length = 0;
  const sockaddr_storage storage = native::to_sockaddr(udp_backend::destination(*this, peer), length);
  if (::connect(sock_of(*this), reinterpret_cast<const sockaddr*>(&storage), length) != 0)
    return std::unexpected(last_wsa_error());
  return {};
}

// Needs a connected socket, and data beyond INT_MAX bytes is not sent.
IoResult<std::size_t> UdpSocket::send(std::span<const std::uint8_t> data) const {
  const int n = ::send(sock_of(*this), reinterpret_cast<const char*>(data.data()), send_length(data), 0);
  if (n == SOCKET_ERROR) return std::unexpected(last_wsa_error());
  return static_cast<std::size_t>(n);
}

// Loops until the socket is readable, the deadline passes or an error occurs. Each poll gets only
// the time left, so wakeups that carry only an error do not extend the total wait.
IoResult<bool> UdpSocket::wait_readable(std::chrono::milliseconds timeout) const {
  const std::uint64_t deadline = udp_backend::deadline_after(timeout);
  for (;;) {
    WSAPOLLFD p{};
    p.fd = sock_of(*this);
    p.events = POLLRDNORM;
    const int r = WSAPoll(&p, 1, udp_backend::ms_left(deadline));
    if (r == SOCKET_ERROR) return std::unexpected(last_wsa_error());
    if (r == 0) return false;
    // A closed or invalid handle is reported as not a socket.
    if (p.revents & POLLNVAL) return std::unexpected(wsa_error(WSAENOTSOCK));
    // Wine flags a connected socket's ICMP report as an error even with the resets off, and
    // a receive would then block: take the report (reading SO_ERROR clears it) and go on.
    if (p.revents & (POLLERR | POLLHUP)) {
      int error = 0;
      int length = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    }
    // With only an error flag, the loop polls again for the time left.
    if (p.revents & POLLRDNORM) return true;
  }
}

// Waits first so that the receive itself does not block. A timeout is returned as WAIT_TIMEOUT
// wrapped by wsa_error.
IoResult<Received> UdpSocket::recv_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) const {
  auto ready = wait_readable(timeout);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::unexpected(wsa_error(WAIT_TIMEOUT));
  sockaddr_storage storage{};
  int length = sizeof storage;
  // A datagram larger than the buffer fails with WSAEMSGSIZE and is gone.
  const int n = ::recvfrom(sock_of(*this), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX)), 0,
                           reinterpret_cast<sockaddr*>(&storage), &length);
  if (n == SOCKET_ERROR) return std::unexpected(last_wsa_error());
  auto from = native::from_sockaddr(storage);
  // A sender of unrecognised family yields a default address rather than an error.
  if (!from) from = SocketAddr{};
  return Received{static_cast<std::size_t>(n), *from};
}

// Without these switches, an ICMP report about an earlier send makes a later receive fail with a
// reset. The connection-reset switch must succeed.
IoResult<void> disable_udp_resets(const UdpSocket& socket) {
  if (auto ok = switch_off(sock_of(socket), SIO_UDP_CONNRESET); !ok) return ok;
  auto ok = switch_off(sock_of(socket), SIO_UDP_NETRESET);
  // Wine refuses this one (WSAEOPNOTSUPP) and never reports a network reset on UDP anyway;
  // Windows accepts it, so nothing changes there.
  if (!ok && ok.error().code == WSAEOPNOTSUPP) {
    // Logged once per process, the first time any socket meets this case.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) GLW_DEBUG("SIO_UDP_NETRESET is not supported here; going on without it");
    return {};
  }
  return ok;
}

// Counts as a timeout: the would-block, timed-out and connection-reset kinds, plus the
// network-reset and message-too-long codes. The last means an oversize datagram was already
// dropped.
bool is_timeout(const IoError& error) {
  using K = IoError::Kind;
  if (error.kind == K::WouldBlock || error.kind == K::TimedOut || error.kind == K::ConnectionReset) return true;
  return error.code == WSAENETRESET || error.code == WSAEMSGSIZE;
}

// Resolves a host name to IPv4 addresses only, each given the requested port. The port is not
// passed to the resolver.
IoResult<std::vector<SocketAddr>> resolve_ipv4(std::string_view host, std::uint16_t port) {
  if (auto ok = start_winsock(); !ok) return std::unexpected(ok.error());
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* list = nullptr;
  if (const int rc = GetAddrInfoW(win::widen(host).c_str(), nullptr, &hints, &list); rc != 0) {
    IoError e = wsa_error(rc);
    // Unknown-host and no-data results become NotFound. Other codes keep the kind that wsa_error
    // gives.
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) e.kind = IoError::Kind::NotFound;
    return std::unexpected(e);
  }
  std::vector<SocketAddr> out;
  for (const ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
    // Skips entries of another family or too short for sockaddr_in. When none qualify, an empty
    // list is returned without error.
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_storage storage{};
    // Copied into zeroed storage so that from_sockaddr reads a full sockaddr_storage.
    std::memcpy(&storage, a->ai_addr, sizeof(sockaddr_in));
    if (auto addr = native::from_sockaddr(storage)) out.push_back(SocketAddr{addr->ip, port, 0});
  }
  // Freed only after every address has been copied out.
  FreeAddrInfoW(list);
  return out;
}

}  // namespace glw
