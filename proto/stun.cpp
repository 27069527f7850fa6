/*
 * Builds the one STUN request this program sends and reads Binding Success Responses in place,
 * without allocating. parse_stun_response checks the header, walks the attributes by their padded
 * lengths and passes each address attribute to read_stun_address, which undoes the XOR mask made
 * from the magic cookie and the transaction id.
 */
#include "proto/stun.hpp"

#include <algorithm>

namespace glw {
namespace {

// Nothing here checks bounds; callers must already know that enough bytes remain.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The magic cookie in network byte order. It fills the request's cookie field and the first four
// bytes of the XOR mask.
constexpr std::array<std::uint8_t, 4> COOKIE_BYTES = {0x21, 0x12, 0xA4, 0x42};

}  // namespace

std::array<std::uint8_t, STUN_HEADER_SIZE> build_stun_request(const StunTransactionId& id) {
  std::array<std::uint8_t, STUN_HEADER_SIZE> out{};
  // The type goes out high byte first. Bytes 2-3 stay zero from the value-initialised array, so
  // the length says there are no attributes.
  out[0] = STUN_BINDING_REQUEST >> 8;
  out[1] = STUN_BINDING_REQUEST & 0xFF;
  // bytes 2-3: message length 0
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = COOKIE_BYTES[i];
  for (std::size_t i = 0; i < id.size(); ++i) out[8 + i] = id[i];
  return out;
}

std::optional<SocketAddr> read_stun_address(std::span<const std::uint8_t> value, bool xored,
                                            const StunTransactionId& transaction) {
  if (value.size() < 2) return std::nullopt;
  std::array<std::uint8_t, 16> mask{};
  if (xored) {
    for (std::size_t i = 0; i < 4; ++i) mask[i] = COOKIE_BYTES[i];
    for (std::size_t i = 0; i < transaction.size(); ++i) mask[4 + i] = transaction[i];
  }
  // The family byte picks the size. Family 1 means 4 address bytes, so the value must be exactly 8
  // long; family 2 means 16 bytes and exactly 20. Any other family or length gives nothing.
  const std::size_t length = value[1] == 1 ? 4 : value[1] == 2 ? 16 : 0;
  if (length == 0 || value.size() != 4 + length) return std::nullopt;
  std::uint16_t port = be16(&value[2]);
  // The port is masked with the cookie's top half, 0x2112. An IPv4 address uses only the cookie
  // bytes of the mask; an IPv6 address uses the cookie and then the transaction id.
  if (xored) port ^= STUN_MAGIC_COOKIE >> 16;
  std::array<std::uint8_t, 16> octets{};
  for (std::size_t i = 0; i < length; ++i) octets[i] = static_cast<std::uint8_t>(value[4 + i] ^ mask[i]);
  SocketAddr out;
  out.ip = length == 4 ? IpAddr::v4({octets[0], octets[1], octets[2], octets[3]}) : IpAddr::v6(octets);
  out.port = port;
  return out;
}

std::optional<StunResponse> parse_stun_response(std::span<const std::uint8_t> bytes) {
  // The datagram must hold at least the 20-byte header plus one 4-byte attribute header.
  if (bytes.size() < STUN_HEADER_SIZE + 4) return std::nullopt;
  if (be16(&bytes[0]) != STUN_BINDING_SUCCESS || be32(&bytes[4]) != STUN_MAGIC_COOKIE) return std::nullopt;
  if (be16(&bytes[2]) != bytes.size() - STUN_HEADER_SIZE) return std::nullopt;
  StunResponse out;
  for (std::size_t i = 0; i < out.transaction.size(); ++i) out.transaction[i] = bytes[8 + i];

  std::optional<SocketAddr> mapped;
  std::span<const std::uint8_t> rest = bytes.subspan(STUN_HEADER_SIZE);
  while (rest.size() >= 4) {
    const std::uint16_t type = be16(&rest[0]);
    const std::size_t length = be16(&rest[2]);
    if (length > rest.size() - 4) return std::nullopt;
    const auto value = rest.subspan(4, length);
    if (type == STUN_XOR_MAPPED_ADDRESS) {
      // An XOR-MAPPED-ADDRESS that does not decode is skipped, and the walk goes on.
      if (auto addr = read_stun_address(value, true, out.transaction)) {
        out.mapped = *addr;
        return out;
      }
    } else if (type == STUN_MAPPED_ADDRESS && !mapped) {
      // A MAPPED-ADDRESS that fails to decode leaves mapped empty, so a later one is still tried.
      mapped = read_stun_address(value, false, out.transaction);
    }
    // Values are padded to four bytes, so length 5 advances 4 + 8 = 12 bytes. The min lets a last
    // attribute's padding run past the end.
    const std::size_t padded = (length + 3) & ~std::size_t{3};
    rest = rest.subspan(std::min(rest.size(), 4 + padded));
  }
  if (!mapped) return std::nullopt;
  out.mapped = *mapped;
  return out;
}

bool is_stun_packet(std::span<const std::uint8_t> bytes) {
  // Bytes 4-7 are read only after the size check. A first byte of at most 63 means its top two
  // bits are zero.
  return bytes.size() >= 8 && bytes[0] <= 63 && be32(&bytes[4]) == STUN_MAGIC_COOKIE;
}

}  // namespace glw
