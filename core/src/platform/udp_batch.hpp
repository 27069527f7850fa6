#pragma once
// Sending many datagrams to one address in few system calls: sendmmsg (with UDP segmentation
// offload where the kernel takes it) on Linux; a loop of send_to on Windows.
#include <cstdint>
#include <span>

#include "base/io_error.hpp"
#include "platform/udp.hpp"

namespace glw {

// Sends every datagram to `to`, in order. A failure that is_timeout() classes as transient loses
// that datagram only; the first other failure is returned after the rest were tried.
IoResult<void> send_batch_to(const UdpSocket& socket, std::span<const std::span<const std::uint8_t>> datagrams,
                             const SocketAddr& to);

// True where send_batch_to costs fewer system calls than one send_to per datagram.
bool udp_batch_saves_calls();

}  // namespace glw
