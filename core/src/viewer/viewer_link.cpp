/*
 * Implements the viewer's side of the UDP link. open_link first builds the readiness waiter and
 * derives the viewer key from the room token, and only then constructs the link. The link seals
 * each control message into one heap send buffer and sends it either over the connected socket or
 * to an explicit address. Received datagrams are classified against the host key and the link's
 * replay windows. Send and receive warnings pass through separate throttles, and once connect
 * succeeds every later send goes to the connected peer.
 */
#include "viewer/viewer_link.hpp"

#include <fmt/format.h>


namespace glw {

// The send buffer sits behind a unique_ptr, so moving the link hands the buffer over without
// copying MAX_SEALED_DATAGRAM bytes.
ViewerLink::ViewerLink(UdpSocket socket, std::unique_ptr<SocketWaiter> waiter, const RoomKeys& keys,
                       ViewerKey viewer_key, std::optional<SocketAddr> peer, Clock& clock, LogHook log)
    : socket_(std::move(socket)), waiter_(std::move(waiter)), peer_(peer), host_key_(keys.host_key),
      sealer_{std::move(viewer_key), log},
      send_buffer_(std::make_unique<std::array<std::uint8_t, MAX_SEALED_DATAGRAM>>()), clock_(&clock),
      log_(std::move(log)) {
}

std::expected<ViewerLink, ViewerError> open_link(UdpSocket socket, const RoomKeys& keys, std::optional<SocketAddr> peer,
                                                 Clock& clock, LogHook log) {
  auto waiter = make_socket_waiter(socket);
  if (!waiter) {
    auto& e = waiter.error();
    // A failure in the event-select step is reported with its own context; any other waiter
    // failure becomes a plain I/O error.
    return std::unexpected(e.event_select ? ViewerError::context(CTX_EVENT_SELECT, e.error) : ViewerError::from_io(e.error));
  }
  auto key = derive_viewer_key(keys.token);
  if (!key) return std::unexpected(ViewerError::keys(key.error().text()));
  return ViewerLink(std::move(socket), std::move(*waiter), keys, std::move(*key), peer, clock, std::move(log));
}

void ViewerLink::report_send_error(const IoError& error, const std::optional<SocketAddr>& to) {
  // Timeout-kind errors are dropped silently; other errors are logged only as often as the send
  // throttle allows, naming the address when one is given.
  if (is_timeout(error)) return;
  if (!send_warning_.allow(now())) return;
  if (to) {
    emit_log(log_, LogLevel::Warn, fmt::format("sending to {}: {}", *to, error.text));
  } else {
    emit_log(log_, LogLevel::Warn, fmt::format("sending to the host: {}", error.text));
  }
}

void ViewerLink::send_control(const Message& message) {
  // If sealing fails, nothing is sent and nothing is logged.
  auto n = sealer_.seal(message, *send_buffer_, now());
  if (!n) return;
  auto sent = socket_.send(std::span(*send_buffer_).first(*n));
  // This shares the throttle with report_send_error, but it does not skip timeout-kind errors.
  if (!sent && send_warning_.allow(now()))
    emit_log(log_, LogLevel::Warn, fmt::format("sending to the host: {}", sent.error().text));
}

void ViewerLink::send_control_to(const Message& message, const std::optional<SocketAddr>& to) {
  // On a connected link the explicit address is ignored and the message goes to the peer.
  if (peer_) {
    send_control(message);
    return;
  }
  auto n = sealer_.seal(message, *send_buffer_, now());
  if (!n) return;
  if (!to) {
    // An empty `to` makes report_send_error log "sending to the host: no addresses to send data
    // to".
    report_send_error(IoError::other("no addresses to send data to"), to);
    return;
  }
  auto sent = socket_.send_to(std::span(*send_buffer_).first(*n), *to);
  if (!sent) report_send_error(sent.error(), to);
}

void ViewerLink::send_unsealed_to(std::span<const std::uint8_t> bytes, const SocketAddr& to) {
  // The bytes go out as given, with no sealing; on a connected link `to` only names the address in
  // a warning.
  auto sent = peer_ ? socket_.send(bytes) : socket_.send_to(bytes, to);
  if (!sent) report_send_error(sent.error(), to);
}

RecvOutcome ViewerLink::recv(std::span<std::uint8_t> buffer) {
  // A zero timeout makes this a poll. WouldBlock and TimedOut yield nothing, other timeout-kind
  // errors yield Dropped, and any remaining error is logged under the receive throttle.
  auto got = socket_.recv_from(buffer, std::chrono::milliseconds(0));
  if (!got) {
    const auto& e = got.error();
    if (e.kind == IoError::Kind::WouldBlock || e.kind == IoError::Kind::TimedOut) return RecvOutcome::nothing();
    if (is_timeout(e)) {
      RecvOutcome dropped;
      dropped.kind = RecvOutcome::Kind::Dropped;
      return dropped;
    }
    if (receive_warning_.allow(now())) emit_log(log_, LogLevel::Warn, fmt::format("receiving: {}", e.text));
    return RecvOutcome::nothing();
  }
  // On a connected link the sender is taken to be the peer; otherwise the source address goes
  // through canonical_addr before classification.
  const SocketAddr from = peer_ ? *peer_ : canonical_addr(got->from);
  return classify_datagram(buffer.first(got->size), from, host_key_, windows_);
}

IoResult<void> ViewerLink::connect(const SocketAddr& peer) {
  // peer_ is set only after the socket connect succeeds, so a failed connect leaves the link
  // unconnected.
  if (auto c = socket_.connect(peer); !c) return c;
  peer_ = peer;
  return {};
}

void ViewerLink::wait_until(std::uint64_t deadline) {
  const std::uint64_t t = now();
  if (deadline <= t) return;
  // Each wait is capped at 50,000 µs: a deadline 200,000 µs away gives a 50 ms wait, so callers
  // must loop, and a deadline already passed returns at once.
  waiter_->wait(std::min<std::uint64_t>(deadline - t, 50'000));
}

}  // namespace glw
