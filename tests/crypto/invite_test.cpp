// Token text and the three link forms: every accepted and refused shape.
#include <gtest/gtest.h>

#include "proto/invite.hpp"
#include "proto/token_text.hpp"

namespace glw {
namespace {

// The text of sample_token: pairs 00, 11, …, ff, 32 digits for 16 bytes.
constexpr std::string_view HEX = "00112233445566778899aabbccddeeff";
constexpr std::string_view HEX_UPPER = "00112233445566778899AABBCCDDEEFF";

ShareToken sample_token() {
  ShareToken t;
  // Byte i is i * 0x11, so i = 0..15 gives 0x00, 0x11, …, 0xff, which is exactly what HEX spells.
  for (std::size_t i = 0; i < t.bytes.size(); ++i) t.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  return t;
}

// value() throws if the text does not parse, so a mistyped address in a case fails the test
// instead of building a wrong invite.
SocketAddr addr(std::string_view text) { return parse_socket_addr(text).value(); }

// Output is always lowercase, while input in upper, lower or mixed case must decode to the same
// token.
TEST(TokenText, LowercaseOutMixedCaseIn) {
  const ShareToken t = sample_token();
  EXPECT_EQ(token_to_hex(t), HEX);
  const auto chars = token_hex_chars(t);
  EXPECT_EQ(std::string_view(chars.data(), chars.size()), HEX);
  EXPECT_EQ(parse_token_hex(HEX), t);
  EXPECT_EQ(parse_token_hex(HEX_UPPER), t);
  EXPECT_EQ(parse_token_hex("00112233445566778899AabBcCdDeEfF"), t);
}

TEST(TokenText, RefusesWrongLengthOrDigits) {
  // Besides the wrong lengths (0, 31 and 33 digits), several entries have exactly 32 characters
  // with one bad one: a 'g', a leading space, a "0x" prefix, or a trailing non-ASCII byte. The
  // parser must therefore check each digit, not only the length.
  for (std::string_view bad : {"", "0011223344556677889aabbccddeeff", "00112233445566778899aabbccddeeff0",
                               "00112233445566778899aabbccddeefg", " 0112233445566778899aabbccddeeff",
                               "0x112233445566778899aabbccddeeff", "00112233445566778899aabbccddeef\xc3"}) {
    EXPECT_FALSE(parse_token_hex(bad).has_value()) << bad;
  }
}

// An empty expected means the text must be refused.
struct LinkCase {
  std::string text;
  std::optional<Invite> expected;
};

TEST(ParseInvite, EveryForm) {
  const std::string hex(HEX);
  const std::string upper(HEX_UPPER);
  const auto room = Invite::room(sample_token());
  const auto v4 = Invite::direct_to(addr("192.168.1.5:47777"), sample_token());
  const auto v6 = Invite::direct_to(addr("[fd7a:115c:a1e0::1]:47777"), sample_token());
  const std::optional<Invite> none;
  // The cases below pin the accepted shapes. Scheme and host compare without case. A join or web
  // link takes at most one trailing slash, and a direct link takes up to two. An IPv6 address must
  // be bracketed and may be written uncompressed. A host name, a missing or empty port, or a port
  // of 65536 is refused. A web link must name exactly the one host, with no port and no extra
  // slash, and must carry the token after '#'.
  const LinkCase cases[] = {
      // join link
      {"glw://join/" + hex, room},
      {"GLW://JOIN/" + hex, room},
      {"Glw://Join/" + upper, room},
      {"glw://join/" + hex + "/", room},
      {"glw://join/" + hex + "//", none},
      {"glw://join/" + hex.substr(1), none},
      {"glw://join/" + hex + "0", none},
      {"glw://join/" + hex.substr(0, 31) + "g", none},
      {"glw://join/", none},
      {"glw://join//" + hex, none},
      // direct link
      {"glw://192.168.1.5:47777/" + hex, v4},
      {"GLW://192.168.1.5:47777/" + upper, v4},
      {"glw://192.168.1.5:47777/" + hex + "/", v4},
      {"glw://192.168.1.5:47777/" + hex + "//", v4},
      {"glw://192.168.1.5:47777/" + hex + "///", none},
      {"glw://[fd7a:115c:a1e0::1]:47777/" + hex, v6},
      {"glw://[FD7A:115C:A1E0:0:0:0:0:1]:47777/" + hex, v6},
      {"glw://fd7a:115c:a1e0::1:47777/" + hex, none},
      {"glw://[fd7a:115c:a1e0::1]/" + hex, none},
      {"glw://myhost:47777/" + hex, none},
      {"glw://192.168.1.5/" + hex, none},
      {"glw://192.168.1.5:/" + hex, none},
      {"glw://192.168.1.5:65536/" + hex, none},
      {"glw://192.168.1.5:47777/" + hex.substr(1), none},
      {"glw://192.168.1.5:47777/" + hex + "0", none},
      {"glw://192.168.1.5:47777", none},
      {"glw://192.168.1.5:47777/", none},
      {"glw:///" + hex, none},
      {"glw://", none},
      {"glw:///", none},
      {"glw://join", none},
      {"GLW://", none},
      // web link
      {"https://glintway.example/#" + hex, room},
      {"https://glintway.example#" + hex, room},
      {"http://glintway.example/#" + hex, room},
      {"HTTPS://GLINTWAY.EXAMPLE/#" + upper, room},
      {"https://glintway.example/#" + hex + "/", room},
      {"https://glintway.example//#" + hex, none},
      {"https://other.example/#" + hex, none},
      {"https://glintway.example.evil/#" + hex, none},
      {"https://glintway.example:443/#" + hex, none},
      {"https://glintway.example/" + hex, none},
      {"https://glintway.example/#" + hex.substr(1), none},
      {"https://glintway.example/#" + hex + "#", none},
      {"ftp://glintway.example/#" + hex, none},
      // anything else
      {"", none},
      {"/", none},
      {hex, none},
      {"glintway.example/#" + hex, none},
      {"glw:/join/" + hex, none},
  };
  // The streamed text names the failing case, since all cases share one loop.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_invite(c.text), c.expected) << c.text;
  }
}

TEST(ParseInvite, DirectLinkAlone) {
  const std::string hex(HEX);
  EXPECT_EQ(parse_direct_link("glw://127.0.0.1:9/" + hex + "/"),
            Invite::direct_to(addr("127.0.0.1:9"), sample_token()));
  EXPECT_FALSE(parse_direct_link("glw://127.0.0.1:9/" + hex + "//"));
  EXPECT_FALSE(parse_direct_link("glw://join/" + hex));
  EXPECT_FALSE(parse_direct_link("glw://"));
  EXPECT_FALSE(parse_direct_link("glw:/"));
  EXPECT_FALSE(parse_direct_link("https://glintway.example/#" + hex));
}

// A room invite formats as the web link. A direct link writes the address in compressed lowercase,
// so [FD7A:115C:A1E0:0::1] comes out as [fd7a:115c:a1e0::1].
TEST(FormatInvite, WritesTheExactFormsAndParsesBack) {
  const ShareToken t = sample_token();
  const std::string hex(HEX);
  EXPECT_EQ(format_invite(Invite::room(t)), "https://glintway.example/#" + hex);
  EXPECT_EQ(format_direct_link(addr("10.1.2.3:47777"), t), "glw://10.1.2.3:47777/" + hex);
  EXPECT_EQ(format_invite(Invite::direct_to(addr("[FD7A:115C:A1E0:0::1]:1"), t)), "glw://[fd7a:115c:a1e0::1]:1/" + hex);
  // Each form must parse back to an equal invite. The set covers an IPv4 address, an IPv6 address
  // and the largest port, 65535.
  for (const auto& invite : {Invite::room(t), Invite::direct_to(addr("100.101.2.3:47777"), t),
                             Invite::direct_to(addr("[2001:db8::5]:65535"), t)}) {
    EXPECT_EQ(parse_invite(format_invite(invite)), invite) << format_invite(invite);
  }
}

}  // namespace
}  // namespace glw
