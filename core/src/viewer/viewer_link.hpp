#pragma once
// The viewer's UDP endpoint towards one host: seals and sends control messages, receives,
// opens and replay-checks datagrams, and waits for traffic or a deadline (50 ms at most).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "crypto/keys.hpp"
#include "platform/clock.hpp"
#include "platform/socket_waiter.hpp"
#include "platform/udp.hpp"
#include "viewer/link_codec.hpp"
#include "viewer/link_port.hpp"
#include "viewer/viewer_error.hpp"

namespace glw {

class ViewerLink final : public LinkPort {
 public:
  ViewerLink(ViewerLink&&) = default;
  ViewerLink& operator=(ViewerLink&&) = default;

  std::uint64_t now() override { return clock_->now_us(); }
  bool has_peer() const override { return peer_.has_value(); }
  void send_control(const Message& message) override;
  void send_control_to(const Message& message, const std::optional<SocketAddr>& to) override;
  void send_unsealed_to(std::span<const std::uint8_t> bytes, const SocketAddr& to) override;
  RecvOutcome recv(std::span<std::uint8_t> buffer) override;
  IoResult<void> connect(const SocketAddr& peer) override;
  void wait_until(std::uint64_t deadline) override;

  const std::optional<SocketAddr>& peer() const { return peer_; }
  const UdpSocket& socket() const { return socket_; }
  std::uint64_t instance_id() const { return sealer_.key.instance_id(); }
  std::uint64_t next_counter() const { return sealer_.key.next_counter(); }

  friend std::expected<ViewerLink, ViewerError> open_link(UdpSocket socket, const RoomKeys& keys,
                                                          std::optional<SocketAddr> peer, Clock& clock,
                                                          LogHook log);

 private:
  ViewerLink(UdpSocket socket, std::unique_ptr<SocketWaiter> waiter, const RoomKeys& keys, ViewerKey viewer_key,
             std::optional<SocketAddr> peer, Clock& clock, LogHook log);
  void report_send_error(const IoError& error, const std::optional<SocketAddr>& to);

  UdpSocket socket_;
  std::unique_ptr<SocketWaiter> waiter_;
  ReplayWindows windows_{};
  std::optional<SocketAddr> peer_;
  AeadKey host_key_;
  ControlSealer sealer_;
  std::unique_ptr<std::array<std::uint8_t, MAX_SEALED_DATAGRAM>> send_buffer_;
  Clock* clock_;
  LogHook log_;
  Throttle send_warning_;
  Throttle receive_warning_;
};

// `peer` is the host's address when the socket is already connected (a direct link). The link
// closes the socket when it fails to open.
std::expected<ViewerLink, ViewerError> open_link(UdpSocket socket, const RoomKeys& keys, std::optional<SocketAddr> peer,
                                                 Clock& clock = system_clock(), LogHook log = {});

}  // namespace glw
