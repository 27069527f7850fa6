/*
 * Decodes a received datagram into one Datagram alternative and encodes control messages behind
 * the 4-byte prefix. parse_datagram checks the length, the magic and the version byte, then routes
 * by kind byte. Sealed kinds go to the sealed-header reader, a Hello of another version and any
 * Reject to their own readers, Video and Audio to the media readers, and the remaining control
 * kinds to the fixed-message reader. encode_message writes the prefix and then the body through
 * the writer for the message's alternative, padding non-probe Hellos and Configs with zeros up to
 * MAX_PLAIN_DATAGRAM.
 */
#include "proto/datagram.hpp"

#include <fmt/format.h>

#include "proto/cursor.hpp"

namespace glw {
namespace {

// The fixed datagram size of each plain kind; 0 for kinds that have none (Reject, sealed)
// and for unassigned kind bytes.
std::size_t fixed_size(std::uint8_t kind) {
  // A kind byte that names no enumerator matches no case, falls out of the switch and gets 0,
  // which parse_datagram reports as UnknownKind.
  switch (static_cast<DatagramKind>(kind)) {
    case DatagramKind::Hello: return HELLO_SIZE;
    case DatagramKind::Config: return CONFIG_SIZE;
    case DatagramKind::Ping: return PING_SIZE;
    case DatagramKind::Pong: return PONG_SIZE;
    case DatagramKind::RecoveryRequest: return RECOVERY_REQUEST_SIZE;
    case DatagramKind::Bye: return BYE_SIZE;
    case DatagramKind::Punch: return PUNCH_SIZE;
    case DatagramKind::Video: return VIDEO_HEADER_SIZE;
    case DatagramKind::Audio: return AUDIO_HEADER_SIZE;
    case DatagramKind::Reject:
    case DatagramKind::SealedHost:
    case DatagramKind::SealedViewer: return 0;
  }
  // Reached only for kind bytes outside the enumerators.
  return 0;
}

template <class T>
DatagramResult<Datagram> as_datagram(DatagramResult<T> result) {
  // An error passes through unchanged; a success is moved into the matching Datagram alternative.
  if (!result) return std::unexpected(result.error());
  return Datagram{std::move(*result)};
}

}  // namespace

DatagramResult<Datagram> parse_datagram(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Bytes 0 to 3 are read right below, so anything shorter than the prefix is refused first.
  if (n < PREFIX_SIZE) return std::unexpected(DatagramError::Short);
  if (bytes[0] != DATAGRAM_MAGIC[0] || bytes[1] != DATAGRAM_MAGIC[1]) return std::unexpected(DatagramError::BadMagic);
  const std::uint8_t v = bytes[2];
  const std::uint8_t k = bytes[3];
  const auto kind = static_cast<DatagramKind>(k);
  // Version 0 is refused for every kind, before the Reject and foreign-Hello paths that accept
  // other versions.
  if (v == 0) return std::unexpected(DatagramError::version(0));
  if (kind == DatagramKind::SealedHost || kind == DatagramKind::SealedViewer) {
    if (v != PROTOCOL_VERSION) return std::unexpected(DatagramError::version(v));
    // The sealed reader gets the whole datagram, prefix included, and the MAX_PLAIN_DATAGRAM cap
    // below does not apply to it.
    return as_datagram(read_sealed_header(k, bytes));
  }
  ByteReader body(bytes.subspan(PREFIX_SIZE));
  // A Hello of another version is read only as far as its token and app version, so that
  // the host can answer it with a Reject that names its own version.
  if (kind == DatagramKind::Hello && v != PROTOCOL_VERSION) {
    // FOREIGN_HELLO_SIZE is compared with the whole length, prefix included, as are the other size
    // limits here.
    if (n < FOREIGN_HELLO_SIZE) return std::unexpected(DatagramError::Short);
    return as_datagram(read_foreign_hello(body, v));
  }
  // A Reject is read whatever its version: a host of another version refuses us with one.
  if (kind == DatagramKind::Reject) {
    if (n < REJECT_SIZE) return std::unexpected(DatagramError::Short);
    return as_datagram(read_fixed_message(body, k, v));
  }
  // The checks run in this order: length cap, version, known kind, minimum size. A 1300-byte Ping
  // of another version therefore reports TooLong, and a 40-byte datagram of current version with
  // an unassigned kind byte reports UnknownKind.
  const std::size_t fixed = fixed_size(k);
  if (n > MAX_PLAIN_DATAGRAM) return std::unexpected(DatagramError::TooLong);
  if (v != PROTOCOL_VERSION) return std::unexpected(DatagramError::version(v));
  if (fixed == 0) return std::unexpected(DatagramError::unknown_kind(k));
  // Fixed sizes are minimums: a longer datagram under the cap is still read.
  if (n < fixed) return std::unexpected(DatagramError::Short);
  // The media readers take the full datagram with its prefix; control messages are read from the
  // body after the prefix.
  if (kind == DatagramKind::Video) return as_datagram(read_video(bytes));
  if (kind == DatagramKind::Audio) return as_datagram(read_audio(bytes));
  return as_datagram(read_fixed_message(body, k, v));
}

DatagramKind message_kind(const Message& message) {
  // Indexed by the variant's index(), so this order must match Message's alternatives; a new
  // alternative needs an entry here.
  static constexpr DatagramKind KINDS[] = {DatagramKind::Hello, DatagramKind::Reject,          DatagramKind::Config,
                                           DatagramKind::Ping,  DatagramKind::Pong,            DatagramKind::RecoveryRequest,
                                           DatagramKind::Bye,   DatagramKind::Punch};
  return KINDS[message.index()];
}

DatagramResult<std::size_t> encode_message(const Message& message, std::span<std::uint8_t> out) {
  std::uint8_t version = PROTOCOL_VERSION;
  bool pad = false;
  if (const auto* hello = std::get_if<Hello>(&message)) {
    // A Hello or Reject goes out with the version it carries, which may differ from
    // PROTOCOL_VERSION; every other message uses PROTOCOL_VERSION.
    version = hello->version;
    pad = !hello->probe();
  } else if (const auto* reject = std::get_if<Reject>(&message)) {
    version = reject->version;
  } else if (const auto* config = std::get_if<Config>(&message)) {
    // An invalid Config fails here, before any byte is written to out.
    if (auto checked = check_config(*config); !checked) return std::unexpected(checked.error());
    pad = true;
  }
  // Version 0 is refused just as parse_datagram refuses it.
  if (version == 0) return std::unexpected(DatagramError::version(0));

  ByteWriter w(out);
  w.u8(DATAGRAM_MAGIC[0]);
  w.u8(DATAGRAM_MAGIC[1]);
  w.u8(version);
  w.u8(static_cast<std::uint8_t>(message_kind(message)));
  std::visit(
      [&w](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Hello>) write_hello(w, m);
        if constexpr (std::is_same_v<T, Reject>) write_reject(w, m);
        if constexpr (std::is_same_v<T, Config>) write_config(w, m);
        if constexpr (std::is_same_v<T, Ping>) write_ping(w, m);
        if constexpr (std::is_same_v<T, Pong>) write_pong(w, m);
        if constexpr (std::is_same_v<T, RecoveryRequest>) write_recovery_request(w, m);
        if constexpr (std::is_same_v<T, Bye>) write_bye(w, m);
        if constexpr (std::is_same_v<T, Punch>) write_punch(w);
      },
      message);
  // A Config or non-probe Hello is zero-filled from its body's end up to MAX_PLAIN_DATAGRAM; a
  // probe Hello keeps its short length.
  if (pad && w.written() < MAX_PLAIN_DATAGRAM) w.zeros(MAX_PLAIN_DATAGRAM - w.written());
  // Checked once after all writes, relying on the writer to report whether any of them ran past
  // out.
  if (!w.ok()) return std::unexpected(DatagramError::BufferTooSmall);
  return w.written();
}

std::string fmt_datagram_kind(DatagramKind kind) {
  switch (kind) {
    case DatagramKind::Hello: return "Hello";
    case DatagramKind::Reject: return "Reject";
    case DatagramKind::Config: return "Config";
    case DatagramKind::Ping: return "Ping";
    case DatagramKind::Pong: return "Pong";
    case DatagramKind::RecoveryRequest: return "RecoveryRequest";
    case DatagramKind::Bye: return "Bye";
    case DatagramKind::Punch: return "Punch";
    case DatagramKind::Video: return "Video";
    case DatagramKind::Audio: return "Audio";
    case DatagramKind::SealedHost: return "SealedHost";
    case DatagramKind::SealedViewer: return "SealedViewer";
  }
  // For a value outside the enumerators, for example 200, this gives "DatagramKind(200)".
  return fmt::format("DatagramKind({})", static_cast<unsigned>(kind));
}

}  // namespace glw
