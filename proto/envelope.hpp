#pragma once
// The signalling envelope's clear part: "gw", format 1, role, the sender's protocol version,
// its AppVersion and a 12-byte nonce (23 bytes, the associated data), then the sealed
// candidate list and its 16-byte tag. Sealing and opening live with the keys.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/version.hpp"
#include "proto/datagram_error.hpp"

namespace glw {

// Readers keep any byte value: callers apply their own rules.
enum class EnvelopeRole : std::uint8_t { HostOffer = 1, ViewerJoin = 2 };

inline constexpr std::uint8_t ENVELOPE_MAGIC[2] = {'g', 'w'};
inline constexpr std::uint8_t ENVELOPE_FORMAT = 1;
inline constexpr std::size_t ENVELOPE_HEADER = 23;
inline constexpr std::size_t ENVELOPE_TAG = 16;
inline constexpr std::size_t MAX_ENVELOPE = 1024;

struct EnvelopeHeader {
  EnvelopeRole role = EnvelopeRole::HostOffer;
  std::uint8_t protocol_version = 0;
  AppVersion app_version;
  std::array<std::uint8_t, 12> nonce{};
  friend bool operator==(const EnvelopeHeader&, const EnvelopeHeader&) = default;
};

struct ParsedEnvelope {
  EnvelopeHeader header;
  std::span<const std::uint8_t> header_bytes;  // the 23 bytes as received
  std::span<const std::uint8_t> sealed_body;   // n encrypted bytes and the 16-byte tag
};

// Over 1024 bytes TooLong; not "gw" BadMagic; format other than 1 OutOfRange; 38 bytes or
// fewer Short (checked in that order).
DatagramResult<ParsedEnvelope> parse_envelope_header(std::span<const std::uint8_t> bytes);

// Writes the 23-byte header; BufferTooSmall when `out` is shorter.
DatagramResult<std::size_t> write_envelope_header(const EnvelopeHeader& header, std::span<std::uint8_t> out);

}  // namespace glw
