#pragma once
// The 4-byte prefix of every datagram ("gl", protocol version, kind), the decoding of a received
// datagram and the encoding of control messages. Nothing here allocates or copies payloads.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "proto/datagram_error.hpp"
#include "proto/media.hpp"
#include "proto/messages.hpp"
#include "proto/prefix.hpp"
#include "proto/sealed_header.hpp"

namespace glw {

// Control(Message), Video, Audio, ForeignHello or Sealed(SealedHeader).
using Datagram = std::variant<Message, VideoDatagram, AudioDatagram, ForeignHello, SealedHeader>;

DatagramResult<Datagram> parse_datagram(std::span<const std::uint8_t> bytes);

// Writes one control message and returns its length: Hello 1200 (probe 92), Reject 14,
// Config 1200, Ping 48, Pong 28, RecoveryRequest 16, Bye 8, Punch 8.
DatagramResult<std::size_t> encode_message(const Message& message, std::span<std::uint8_t> out);

// The kind byte of a message.
DatagramKind message_kind(const Message& message);

// The variant name ("Hello", "SealedHost"), or "DatagramKind(n)" for an unassigned value.
std::string fmt_datagram_kind(DatagramKind kind);

}  // namespace glw
