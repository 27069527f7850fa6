/*
 * Sorts datagrams arriving on the viewer link and builds outgoing ones. classify_datagram tests
 * for STUN first, then parses. A sealed host datagram is opened in place only after its replay
 * window would accept the number, and the window advances only once opening succeeds. Unsealed
 * Rejects pass through for three reasons only; everything else ends as Dropped. ControlSealer
 * encodes into the space after the viewer header and seals around it, logging failures through its
 * two throttles.
 */
#include "viewer/link_codec.hpp"

#include <fmt/format.h>

#include "proto/datagram.hpp"

namespace glw {

bool looks_like_stun(std::span<const std::uint8_t> d) {
  return d.size() >= 8 && d[0] < 64 && d[4] == 0x21 && d[5] == 0x12 && d[6] == 0xA4 && d[7] == 0x42;
}

RecvOutcome classify_datagram(std::span<std::uint8_t> datagram, const SocketAddr& from, const AeadKey& host_key,
                              ReplayWindows& windows) {
  RecvOutcome out;
  out.from = from;
  if (looks_like_stun(datagram)) {
    out.kind = RecvOutcome::Kind::Stun;
    out.inner = datagram;  // the whole message, for the STUN client
    return out;
  }
  out.kind = RecvOutcome::Kind::Dropped;
  // Anything larger than the receive buffer is dropped before it is parsed.
  if (datagram.size() > RECV_BUFFER_SIZE) return out;
  auto parsed = parse_datagram(datagram);
  if (!parsed) return out;
  if (const auto* header = std::get_if<SealedHeader>(&*parsed)) {
    // The selector indexes the two-entry ReplayWindows array, so only 0 and 1 are taken, and only
    // in the host form.
    if (header->form != SealedForm::Host || header->selector > 1) return out;
    auto& window = windows[header->selector];
    // Only authenticated numbers may move the window.
    if (!window.would_accept(header->packet_number)) return out;
    auto inner = open_datagram(host_key, *header, datagram);
    if (!inner) return out;
    window.accept(header->packet_number);
    out.kind = RecvOutcome::Kind::Sealed;
    out.inner = *inner;
    out.selector = header->selector;
    out.packet_number = header->packet_number;
    return out;
  }
  if (const auto* message = std::get_if<Message>(&*parsed)) {
    // Other unsealed messages, and Rejects for any other reason, stay Dropped.
    if (const auto* reject = std::get_if<Reject>(message)) {
      if (reject->reason == REJECT_WRONG_ROOM || reject->reason == REJECT_VERSION ||
          reject->reason == REJECT_DOES_NOT_OPEN) {
        out.kind = RecvOutcome::Kind::UnsealedReject;
        out.reject = *reject;
      }
    }
  }
  return out;
}

std::optional<std::size_t> ControlSealer::seal(const Message& message, std::span<std::uint8_t> out, std::uint64_t now) {
  if (out.size() < MAX_SEALED_DATAGRAM) return std::nullopt;
  // The message is encoded straight into the bytes after the header, at most MAX_PLAIN_DATAGRAM of
  // them, so sealing is told only its length n.
  auto inner = out.subspan(SEALED_VIEWER_HEADER, MAX_PLAIN_DATAGRAM);
  auto n = encode_message(message, inner);
  if (!n) {
    if (encode_warning.allow(now)) emit_log(log, LogLevel::Error, "a control message did not encode");
    return std::nullopt;
  }
  auto sealed = seal_viewer_datagram(key, *n, out);
  if (!sealed) {
    if (seal_warning.allow(now)) emit_log(log, LogLevel::Error, fmt::format("sealing: {}", sealed.error().text()));
    return std::nullopt;
  }
  return *sealed;
}

std::optional<std::size_t> encode_probe_hello(std::span<std::uint8_t> out) {
  Hello probe;
  probe.app = parse_version();
  probe.flags = HELLO_FLAG_PROBE;
  // The encoding is capped at MAX_PROBE_HELLO even when the buffer is larger.
  auto n = encode_message(Message{probe}, out.first(std::min(out.size(), MAX_PROBE_HELLO)));
  if (!n) return std::nullopt;
  return *n;
}

}  // namespace glw
