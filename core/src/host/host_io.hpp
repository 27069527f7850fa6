#pragma once
// The host's UDP socket as its threads use it, behind an interface so that tests drive them with
// a recording port; the sender's batched sends go through it too.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/io_error.hpp"
#include "platform/clock.hpp"
#include "platform/udp.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

using DatagramView = std::span<const std::uint8_t>;

class HostPort {
 public:
  virtual ~HostPort() = default;
  virtual IoResult<std::size_t> send_to(DatagramView datagram, const SocketAddr& to) = 0;
  // True when send_batch saves system calls; the sender then sends each viewer its whole frame
  // at once instead of going round the viewers datagram by datagram.
  virtual bool batches() const = 0;
  // Every datagram to `to`, in order. Transient failures lose that datagram only; the first other
  // failure is returned once the rest were tried.
  virtual IoResult<void> send_batch(std::span<const DatagramView> datagrams, const SocketAddr& to) = 0;
  virtual IoResult<bool> wait_readable(std::chrono::milliseconds timeout) = 0;
  virtual IoResult<Received> recv_from(std::span<std::uint8_t> buffer) = 0;
};

// A port over a real socket, shared by the threads that use it (UDP sockets take concurrent
// sends and receives).
std::unique_ptr<HostPort> socket_port(std::shared_ptr<UdpSocket> socket);

}  // namespace glw
