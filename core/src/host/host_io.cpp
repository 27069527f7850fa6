/*
 * Adapts a shared UdpSocket to HostPort: single sends and waits go straight to the socket, batches
 * go through the platform batch helper, and that helper also answers whether batching saves calls.
 */
#include "host/host_io.hpp"

#include "platform/udp_batch.hpp"

namespace glw {
namespace {

class SocketPort final : public HostPort {
 public:
  explicit SocketPort(std::shared_ptr<UdpSocket> socket) : socket_(std::move(socket)) {}
  IoResult<std::size_t> send_to(DatagramView datagram, const SocketAddr& to) override {
    return socket_->send_to(datagram, to);
  }
  bool batches() const override { return udp_batch_saves_calls(); }
  IoResult<void> send_batch(std::span<const DatagramView> datagrams, const SocketAddr& to) override {
    return send_batch_to(*socket_, datagrams, to);
  }
  IoResult<bool> wait_readable(std::chrono::milliseconds timeout) override { return socket_->wait_readable(timeout); }
  IoResult<Received> recv_from(std::span<std::uint8_t> buffer) override {
    // A zero timeout keeps the receive from blocking; callers wait with wait_readable first and
    // then read.
    return socket_->recv_from(buffer, std::chrono::milliseconds(0));
  }

 private:
  std::shared_ptr<UdpSocket> socket_;
};

}  // namespace

std::unique_ptr<HostPort> socket_port(std::shared_ptr<UdpSocket> socket) {
  return std::make_unique<SocketPort>(std::move(socket));
}

}  // namespace glw
