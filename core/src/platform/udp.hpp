#pragma once
// UDP sockets behind the network seam: Winsock on Windows, POSIX sockets on Linux. One
// socket per side carries the protocol, STUN and punching. Both backends behave alike: ICMP
// reports of an unreachable port or network never surface as errors of a later receive, and a
// datagram larger than the caller's buffer is dropped whole, never read cut.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "platform/backend_key.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

struct Received {
  std::size_t size = 0;
  SocketAddr from;  // as the system gives it: IPv4-mapped on a dual-stack socket
};

// What thread logic needs of a UDP socket: UdpSocket is the real one, tests pass fakes.
class UdpPort {
 public:
  virtual ~UdpPort() = default;
  virtual IoResult<SocketAddr> local_addr() const = 0;
  // On an IPv6 socket an IPv4 destination is sent to as its IPv4-mapped address.
  virtual IoResult<std::size_t> send_to(std::span<const std::uint8_t> data, const SocketAddr& to) const = 0;
  // Fixes the peer: later sends go there and only its datagrams are received.
  virtual IoResult<void> connect(const SocketAddr& peer) const = 0;
  virtual IoResult<std::size_t> send(std::span<const std::uint8_t> data) const = 0;
  // Waits up to `timeout` (0: only looks) for a datagram. Errors for which is_timeout() is
  // true mean nothing was received this turn: the time-out itself, and a datagram too large
  // for `buffer` (dropped).
  virtual IoResult<Received> recv_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) const = 0;
  // True when a datagram is waiting, after waiting up to `timeout`.
  virtual IoResult<bool> wait_readable(std::chrono::milliseconds timeout) const = 0;
};

class UdpSocket final : public UdpPort {
 public:
  UdpSocket() = default;
  UdpSocket(BackendKey, std::intptr_t handle, bool ipv6) : handle_(handle), ipv6_(ipv6) {}
  UdpSocket(UdpSocket&& other) noexcept : handle_(other.handle_), ipv6_(other.ipv6_) { other.handle_ = -1; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  bool is_open() const { return handle_ != -1; }
  bool is_ipv6() const { return ipv6_; }
  std::intptr_t handle() const { return handle_; }
  void close();

  IoResult<SocketAddr> local_addr() const override;
  IoResult<std::size_t> send_to(std::span<const std::uint8_t> data, const SocketAddr& to) const override;
  IoResult<void> connect(const SocketAddr& peer) const override;
  IoResult<std::size_t> send(std::span<const std::uint8_t> data) const override;
  IoResult<Received> recv_from(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) const override;
  IoResult<bool> wait_readable(std::chrono::milliseconds timeout) const override;

 private:
  std::intptr_t handle_ = -1;
  bool ipv6_ = false;
};

// A socket of the address's family bound to exactly that address, with the given send and
// receive buffer sizes, the UDP resets switched off.
IoResult<UdpSocket> bind_udp(const SocketAddr& addr, std::size_t send_buffer, std::size_t receive_buffer);
// An IPv6 socket that also serves IPv4 (as IPv4-mapped addresses), bound to [::]:port
// (port 0: the system chooses).
IoResult<UdpSocket> bind_dual_stack_udp(std::uint16_t port, std::size_t send_buffer, std::size_t receive_buffer);
// Stops ICMP port- and network-unreachable reports from failing later receives (Windows).
IoResult<void> disable_udp_resets(const UdpSocket& socket);

// True when a failed receive or send only means "nothing this turn": would-block, timed out,
// connection reset, and the system's codes for a reset network, an unreachable peer and a
// datagram too large for the buffer.
bool is_timeout(const IoError& error);

// The IPv4 addresses of a host name (or IPv4 literal), each with `port`.
IoResult<std::vector<SocketAddr>> resolve_ipv4(std::string_view host, std::uint16_t port);

}  // namespace glw
