#pragma once
// STUN Binding requests and responses (RFC 5389), the only STUN this program speaks, in
// network byte order. No allocation: requests are written into a fixed array and responses
// read in place.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "proto/socket_addr.hpp"

namespace glw {

inline constexpr std::uint32_t STUN_MAGIC_COOKIE = 0x2112A442;
inline constexpr std::size_t STUN_HEADER_SIZE = 20;
inline constexpr std::uint16_t STUN_BINDING_REQUEST = 0x0001;
inline constexpr std::uint16_t STUN_BINDING_SUCCESS = 0x0101;
inline constexpr std::uint16_t STUN_MAPPED_ADDRESS = 0x0001;
inline constexpr std::uint16_t STUN_XOR_MAPPED_ADDRESS = 0x0020;

using StunTransactionId = std::array<std::uint8_t, 12>;

// Type 0x0001, length 0, the magic cookie and the transaction id; no attributes.
std::array<std::uint8_t, STUN_HEADER_SIZE> build_stun_request(const StunTransactionId& id);

struct StunResponse {
  SocketAddr mapped;
  StunTransactionId transaction{};
};

// A Binding Success Response whose length field matches the datagram, with at least one
// attribute; XOR-MAPPED-ADDRESS wins at once, MAPPED-ADDRESS counts when it comes first.
// An attribute longer than what is left ends the parse with nothing.
std::optional<StunResponse> parse_stun_response(std::span<const std::uint8_t> bytes);

// An address attribute's value: IPv4 (exactly 8 bytes) or IPv6 (exactly 20 bytes); with
// `xored` the port, address and (for IPv6) the transaction id mask are undone.
std::optional<SocketAddr> read_stun_address(std::span<const std::uint8_t> value, bool xored,
                                            const StunTransactionId& transaction);

// A packet on the shared socket is STUN when it has at least 8 bytes, its first byte is at
// most 63 (the protocol's datagrams start higher) and bytes 4-7 hold the magic cookie.
bool is_stun_packet(std::span<const std::uint8_t> bytes);

}  // namespace glw
