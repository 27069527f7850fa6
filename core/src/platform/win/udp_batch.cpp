// Winsock has no batched send worth the name for unconnected UDP: one send_to per datagram.
#include "platform/udp_batch.hpp"

namespace glw {

IoResult<void> send_batch_to(const UdpSocket& socket, std::span<const std::span<const std::uint8_t>> datagrams,
                             const SocketAddr& to) {
  IoResult<void> result;
  for (const auto& datagram : datagrams) {
    auto sent = socket.send_to(datagram, to);
    if (!sent && !is_timeout(sent.error()) && result) result = std::unexpected(sent.error());
  }
  return result;
}

bool udp_batch_saves_calls() { return false; }

}  // namespace glw
