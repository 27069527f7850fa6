/*
 * Tests the STUN codec: parsing success responses, including the RFC 5769 test vectors, building a
 * binding request, choosing between the address attributes, refusing broken headers, and telling
 * STUN packets from other datagrams. Packets are written as hex text and assembled by small
 * helpers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "proto/stun.hpp"

namespace glw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads pairs of lowercase hex digits and skips spaces, so 'a1 07' gives bytes 161 and 7;
// upper-case letters are not handled, and the loop bound drops a lone last digit.
Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

// The twelve bytes after the magic cookie in both vectors below; each parsed transaction must
// equal it.
const StunTransactionId RFC_ID = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769 2.2 and 2.3: responses with SOFTWARE, XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY and
// FINGERPRINT.
const Bytes RFC5769_IPV4 = hex(
    "0101003c 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200008 0001a147 e112a643"
    "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7 80280004 c07d4c96");
const Bytes RFC5769_IPV6 = hex(
    "01010048 2112a442 b7e7a701 bc34d686 fa87dfae 8022000b 74657374 20766563 746f7220 00200014 0002a147 0113a9fa"
    "a5d3f179 bc25f4b5 bed2b9d9 00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41 80280004 c8fb0b4c");

// Joins attribute blocks; the left side is taken by value and extended.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

SocketAddr addr(std::string_view text) { return *parse_socket_addr(text); }

// A success response with the RFC's transaction id and the given attributes.
Bytes response(const Bytes& attributes) {
  // The length field is written as zero here and patched below once the attribute size is known,
  // big-endian: 12 attribute bytes give 0x00, 0x0c.
  Bytes out = hex("0101 0000 2112a442");
  out.insert(out.end(), RFC_ID.begin(), RFC_ID.end());
  out.insert(out.end(), attributes.begin(), attributes.end());
  out[2] = static_cast<std::uint8_t>(attributes.size() >> 8);
  out[3] = static_cast<std::uint8_t>(attributes.size());
  return out;
}

const Bytes MAPPED_V4 = hex("00010008 0001 0d05 c6336407");      // 198.51.100.7:3333
const Bytes XOR_MAPPED_V4 = hex("00200008 0001 a147 e112a643");  // 192.0.2.1:32853
const Bytes SOFTWARE = hex("80220005 61626364 65000000");       // "abcde", padded

// No password is passed, yet both vectors parse: the integrity and fingerprint attributes do not
// stop the address from being read.
TEST(StunCodec, ReadsTheRfc5769Responses) {
  auto v4 = parse_stun_response(RFC5769_IPV4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->mapped, addr("192.0.2.1:32853"));
  EXPECT_EQ(v4->transaction, RFC_ID);

  auto v6 = parse_stun_response(RFC5769_IPV6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->mapped, addr("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  EXPECT_EQ(v6->transaction, RFC_ID);
}

// A request is the 20-byte header alone with a zero length; it passes the STUN check but is not a
// response, so parsing refuses it.
TEST(StunCodec, BuildsABindingRequest) {
  const auto request = build_stun_request(RFC_ID);
  EXPECT_EQ(Bytes(request.begin(), request.end()), hex("0001 0000 2112a442 b7e7a701 bc34d686 fa87dfae"));
  EXPECT_TRUE(is_stun_packet(request));
  EXPECT_FALSE(parse_stun_response(request));
}

// XOR-MAPPED-ADDRESS wins in either order, the first MAPPED-ADDRESS is kept over a later one, and
// other attributes are skipped. A bad family, a wrong length or an attribute running past the end
// fails the whole response. The exception is a bad XOR attribute followed by a good MAPPED one.
TEST(StunCodec, ChoosesTheAddressAttribute) {
  struct Case {
    const char* name;
    Bytes attributes;
    std::optional<SocketAddr> expected;
  } cases[] = {
      {"mapped then xor", MAPPED_V4 + XOR_MAPPED_V4, addr("192.0.2.1:32853")},
      {"xor then mapped", XOR_MAPPED_V4 + MAPPED_V4, addr("192.0.2.1:32853")},
      {"only mapped", MAPPED_V4, addr("198.51.100.7:3333")},
      {"skips others", SOFTWARE + MAPPED_V4, addr("198.51.100.7:3333")},
      {"first mapped kept", MAPPED_V4 + hex("00010008 0001 0001 01020304"), addr("198.51.100.7:3333")},
      {"no address", SOFTWARE, std::nullopt},
      {"bad family", hex("00010008 0003 0d05 c6336407"), std::nullopt},
      {"ipv4 too long", hex("0001000c 0001 0d05 c6336407 00000000"), std::nullopt},
      {"ipv6 cut", hex("00200010 0002 a147 0113a9fa a5d3f179 bc25f4b5"), std::nullopt},
      {"bad xor, good mapped", hex("00200008 0009 a147 e112a643") + MAPPED_V4, addr("198.51.100.7:3333")},
      {"attribute past the end", MAPPED_V4 + hex("00200010 0001 a147"), std::nullopt},
      {"xor past the end", hex("0020000c 0001 a147 e112a643"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_stun_response(response(c.attributes));
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.name;
      EXPECT_EQ(parsed->mapped, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(parsed) << c.name;
    }
  }
}

TEST(StunCodec, RefusesBrokenHeaders) {
  const Bytes good = response(XOR_MAPPED_V4);
  ASSERT_TRUE(parse_stun_response(good));
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Byte 3 is the low byte of the length, so the length no longer matches the attribute bytes.
  EXPECT_FALSE(parse_stun_response(changed(3, static_cast<std::uint8_t>(good[3] + 1))));  // length off by one
  EXPECT_FALSE(parse_stun_response(changed(3, static_cast<std::uint8_t>(good[3] - 1))));
  EXPECT_FALSE(parse_stun_response(changed(1, 0x11)));  // an error response
  EXPECT_FALSE(parse_stun_response(changed(0, 0x00)));  // a request
  EXPECT_FALSE(parse_stun_response(changed(4, 0x22)));  // cookie
  Bytes extra = good;
  extra.push_back(0);
  EXPECT_FALSE(parse_stun_response(extra));
  EXPECT_FALSE(parse_stun_response(response({})));  // no attribute at all
  // 23 bytes keep the 20-byte header but only three attribute bytes.
  EXPECT_FALSE(parse_stun_response(Bytes(good.begin(), good.begin() + 23)));
  EXPECT_FALSE(parse_stun_response({}));
}

// Eight bytes are enough to decide. The cases accept a first byte up to 0x3f and refuse 0x40 and
// above, and they need the cookie to match exactly.
TEST(StunCodec, TellsStunFromDatagrams) {
  const auto request = build_stun_request(RFC_ID);
  struct Case {
    Bytes bytes;
    bool stun;
  } cases[] = {
      {Bytes(request.begin(), request.begin() + 8), true},
      {Bytes(request.begin(), request.begin() + 7), false},
      {RFC5769_IPV4, true},
      {hex("3f000000 2112a442"), true},
      {hex("40000000 2112a442"), false},
      {hex("67770000 2112a442"), false},  // "g": the protocol's first byte
      {hex("00010000 2112a443"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_stun_packet(c.bytes), c.stun);
}

}  // namespace
}  // namespace glw
