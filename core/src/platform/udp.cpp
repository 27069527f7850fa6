// The portable part of the UDP sockets: both constructors follow one order (create with
// options, bind, switch the resets off) and close the socket at the first failure.
#include "platform/udp.hpp"

#include "platform/detail/udp_backend.hpp"

namespace glw {
namespace {

IoResult<UdpSocket> open_bound(bool ipv6, bool dual_stack, const SocketAddr& addr, std::size_t send_buffer,
                               std::size_t receive_buffer) {
  auto socket = udp_backend::create(ipv6, dual_stack, send_buffer, receive_buffer);
  if (!socket) return std::unexpected(socket.error());
  if (auto ok = udp_backend::bind(*socket, addr); !ok) return std::unexpected(ok.error());
  if (auto ok = disable_udp_resets(*socket); !ok) return std::unexpected(ok.error());
  return socket;
}

}  // namespace

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    ipv6_ = other.ipv6_;
    other.handle_ = -1;
  }
  return *this;
}

IoResult<UdpSocket> bind_udp(const SocketAddr& addr, std::size_t send_buffer, std::size_t receive_buffer) {
  return open_bound(addr.is_v6(), false, addr, send_buffer, receive_buffer);
}

IoResult<UdpSocket> bind_dual_stack_udp(std::uint16_t port, std::size_t send_buffer, std::size_t receive_buffer) {
  return open_bound(true, true, SocketAddr{IpAddr::v6_unspecified(), port, 0}, send_buffer, receive_buffer);
}

}  // namespace glw
