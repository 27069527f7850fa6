/*
 * Tests the text parsing, formatting, error texts, IPv4/IPv6 mapping, equality and hashing of
 * socket addresses and bare IP addresses. Parsing is checked both ways: good text must format to
 * one canonical form that parses back to an equal address, and bad text must fail with one
 * specific error. Error values are then tied to the exact messages users read. The IpAddr tests
 * cover bare addresses without a port and the round trip between IPv4 and its IPv6-mapped form.
 * The last test shows that equality and the std::hash used by unordered_set tell apart addresses
 * differing only in port, family or zone.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "proto/socket_addr.hpp"

namespace glw {
namespace {

// The cases show the canonical rules. Port leading zeros are dropped ("00080" gives 80). Hex is
// lowercased. Only the first longest run of zero groups becomes "::", and a single zero group
// stays. A dotted tail is kept only after ::ffff. A zone of 0 is not printed.
TEST(SocketAddr, ParsesAndFormatsRoundTrip) {
  // Text in, canonical text out.
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"192.168.1.5:47777", "192.168.1.5:47777"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"255.255.255.255:65535", "255.255.255.255:65535"},
      {"127.0.0.1:00080", "127.0.0.1:80"},
      {"[::1]:47777", "[::1]:47777"},
      {"[::]:1", "[::]:1"},
      {"[fd7a:115c:a1e0::1]:47777", "[fd7a:115c:a1e0::1]:47777"},
      {"[FD7A:115C:A1E0:0000:0000:0000:0000:0001]:9", "[fd7a:115c:a1e0::1]:9"},
      {"[2001:db8:0:0:1:0:0:1]:5", "[2001:db8::1:0:0:1]:5"},   // first of two equal runs
      {"[2001:db8:0:1:0:0:0:1]:5", "[2001:db8:0:1::1]:5"},     // the longest run
      {"[2001:db8:0:1:1:1:1:1]:5", "[2001:db8:0:1:1:1:1:1]:5"}, // one zero group stays
      {"[1::]:2", "[1::]:2"},
      {"[1:2:3:4:5:6:7::]:2", "[1:2:3:4:5:6:7:0]:2"},
      {"[::ffff:10.0.0.1]:7", "[::ffff:10.0.0.1]:7"},
      {"[::ffff:a00:1]:7", "[::ffff:10.0.0.1]:7"},
      {"[64:ff9b::1.2.3.4]:7", "[64:ff9b::102:304]:7"},
      {"[fe80::1%3]:47777", "[fe80::1%3]:47777"},
      {"[fe80::1%0]:47777", "[fe80::1]:47777"},
  };
  for (const auto& c : cases) {
    const auto addr = parse_socket_addr(c.text);
    ASSERT_TRUE(addr.has_value()) << c.text << ": " << addr_error_text(addr.error());
    EXPECT_EQ(to_string(*addr), c.canonical) << c.text;
    // Reparsing the canonical text must give an address equal to the first parse, so every
    // canonical form is a fixed point of parse then format.
    const auto again = parse_socket_addr(c.canonical);
    ASSERT_TRUE(again.has_value()) << c.canonical;
    EXPECT_EQ(*again, *addr) << c.text;
  }
}

// The expected errors show which check decides. An empty host gives Empty even with a port
// (":80"). A leading space gives NotAnIp, not BadIpv4. An IPv4 address inside brackets gives
// BadIpv6. A zone must be a decimal number.
TEST(SocketAddr, RefusesBadTextWithTheRightError) {
  struct Case {
    const char* text;
    AddrError error;
  } cases[] = {
      {"", AddrError::Empty},
      {":80", AddrError::Empty},
      {"1.2.3.4", AddrError::MissingPort},
      {"1.2.3.4:", AddrError::MissingPort},
      {"[::1]", AddrError::MissingPort},
      {"[::1]:", AddrError::MissingPort},
      {"1.2.3.4:65536", AddrError::BadPort},
      {"1.2.3.4:+80", AddrError::BadPort},
      {"1.2.3.4:-1", AddrError::BadPort},
      {"1.2.3.4:8a", AddrError::BadPort},
      {"1.2.3.4:123456", AddrError::BadPort},
      {"1.2.3.4: 80", AddrError::BadPort},
      {"1.2.3.256:80", AddrError::BadIpv4},
      {"1.2.3:80", AddrError::BadIpv4},
      {"1.2.3.4.5:80", AddrError::BadIpv4},
      {"01.2.3.4:80", AddrError::BadIpv4},
      {"1..3.4:80", AddrError::BadIpv4},
      {"myhost:47777", AddrError::NotAnIp},
      {"localhost", AddrError::NotAnIp},
      {" 1.2.3.4:80", AddrError::NotAnIp},
      {"::1:47777", AddrError::Unbracketed},
      {"fd7a::1:47777", AddrError::Unbracketed},
      {"[::1:80", AddrError::BadBrackets},
      {"[::1]80", AddrError::BadBrackets},
      {"[[::1]]:80", AddrError::BadBrackets},
      {"1.2.3.4]:80", AddrError::BadBrackets},
      {"[1.2.3.4]:80", AddrError::BadIpv6},
      {"[]:80", AddrError::BadIpv6},
      {"[:::]:80", AddrError::BadIpv6},
      {"[1::2::3]:80", AddrError::BadIpv6},
      {"[12345::]:80", AddrError::BadIpv6},
      {"[1:2:3:4:5:6:7:8:9]:80", AddrError::BadIpv6},
      {"[1:2:3:4:5:6:7]:80", AddrError::BadIpv6},
      {"[1::2:3:4:5:6:7:8]:80", AddrError::BadIpv6},
      {"[:1::]:80", AddrError::BadIpv6},
      {"[1::2:]:80", AddrError::BadIpv6},
      {"[g::]:80", AddrError::BadIpv6},
      {"[::1.2.3]:80", AddrError::BadIpv6},
      {"[::1.2.3.4:5]:80", AddrError::BadIpv6},
      {"[fe80::1%]:80", AddrError::BadScope},
      {"[fe80::1%eth0]:80", AddrError::BadScope},
  };
  for (const auto& c : cases) {
    const auto addr = parse_socket_addr(c.text);
    ASSERT_FALSE(addr.has_value()) << c.text;
    EXPECT_EQ(addr.error(), c.error) << c.text << ": " << addr_error_text(addr.error());
    // Each error, including those reached only through bad input, must have a non-empty message to
    // print.
    EXPECT_FALSE(addr_error_text(addr.error()).empty());
  }
}

// The texts users read after "--bind:" or "--viewer <address>:".
TEST(SocketAddr, EveryErrorHasItsText) {
  struct Case {
    AddrError error;
    const char* text;
  } cases[] = {
      {AddrError::Empty, "the address is empty"},
      {AddrError::BadIpv4, "not a valid IPv4 address"},
      {AddrError::BadIpv6, "not a valid IPv6 address"},
      {AddrError::NotAnIp, "not an IPv4 or IPv6 address (host names are not accepted)"},
      {AddrError::MissingPort, "the port is missing (write the address, \":\" and the port)"},
      {AddrError::BadPort, "the port is not a number from 0 to 65535"},
      {AddrError::Unbracketed, "an IPv6 address with a port goes in square brackets, as [::1]:47777"},
      {AddrError::BadBrackets, "unbalanced or misplaced square brackets"},
      {AddrError::BadScope, "the IPv6 zone after \"%\" is not a number"},
      {AddrError::UnwantedPort, "give the address without a port"},
  };
  // The enum is printed as an int so that a failing case names the error value.
  for (const auto& c : cases) EXPECT_EQ(addr_error_text(c.error), c.text) << static_cast<int>(c.error);
}

// parse_ip_addr takes only a bare address. A port, bracketed or not, gives UnwantedPort, brackets
// alone give BadBrackets, and a "%3" zone gives BadIpv6 because the bare form takes no zone.
TEST(IpAddr, ParsesBareAddressesOnly) {
  EXPECT_EQ(parse_ip_addr("10.1.2.3"), IpAddr::v4(10, 1, 2, 3));
  EXPECT_EQ(parse_ip_addr("::1"), IpAddr::v6_loopback());
  EXPECT_EQ(parse_ip_addr("::"), IpAddr::v6_unspecified());
  EXPECT_EQ(parse_ip_addr("0.0.0.0"), IpAddr::v4_unspecified());
  EXPECT_EQ(parse_ip_addr(""), std::unexpected(AddrError::Empty));
  EXPECT_EQ(parse_ip_addr("1.2.3.4:80"), std::unexpected(AddrError::UnwantedPort));
  EXPECT_EQ(parse_ip_addr("[::1]:80"), std::unexpected(AddrError::UnwantedPort));
  EXPECT_EQ(parse_ip_addr("[::1]"), std::unexpected(AddrError::BadBrackets));
  EXPECT_EQ(parse_ip_addr("1.2.3.999"), std::unexpected(AddrError::BadIpv4));
  EXPECT_EQ(parse_ip_addr("fe80::1%3"), std::unexpected(AddrError::BadIpv6));
  EXPECT_EQ(parse_ip_addr("example.com"), std::unexpected(AddrError::NotAnIp));
  EXPECT_EQ(to_string(IpAddr::v4(100, 64, 0, 1)), "100.64.0.1");
  // The fmt formatter must print the same text as to_string.
  EXPECT_EQ(fmt::format("{}", IpAddr::v6_loopback()), "::1");
}

// to_v6_mapped embeds the four bytes after ::ffff, and size() grows from 4 to 16. unmapped()
// undoes this and leaves a plain IPv4 address as it is. canonical_addr unmaps the IP and keeps the
// other two fields, and it leaves a real IPv6 address unchanged.
TEST(IpAddr, MapsAndUnmapsIpv4) {
  const IpAddr v4 = IpAddr::v4(192, 0, 2, 1);
  const IpAddr mapped = v4.to_v6_mapped();
  EXPECT_TRUE(mapped.is_v6());
  EXPECT_TRUE(mapped.is_v4_mapped());
  EXPECT_EQ(to_string(mapped), "::ffff:192.0.2.1");
  EXPECT_EQ(mapped.unmapped(), v4);
  EXPECT_EQ(v4.unmapped(), v4);
  EXPECT_EQ(canonical_addr({mapped, 4000, 0}), (SocketAddr{v4, 4000, 0}));
  const SocketAddr v6{IpAddr::v6_loopback(), 5, 0};
  EXPECT_EQ(canonical_addr(v6), v6);
  EXPECT_TRUE(IpAddr::v4(127, 9, 9, 9).is_loopback());
  EXPECT_TRUE(IpAddr::v6_loopback().is_loopback());
  EXPECT_TRUE(IpAddr::v6_unspecified().is_unspecified());
  EXPECT_FALSE(IpAddr::v4(0, 0, 0, 1).is_unspecified());
  EXPECT_EQ(v4.size(), 4u);
  EXPECT_EQ(mapped.size(), 16u);
}

TEST(SocketAddr, EqualityAndHashCoverFamilyPortAndZone) {
  const SocketAddr a = *parse_socket_addr("10.0.0.1:80");
  const SocketAddr b = *parse_socket_addr("10.0.0.1:81");
  const SocketAddr c = *parse_socket_addr("[::ffff:10.0.0.1]:80");
  const SocketAddr d = *parse_socket_addr("[fe80::1%2]:80");
  const SocketAddr e = *parse_socket_addr("[fe80::1]:80");
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);  // the same host through another family is another address until canonical
  EXPECT_EQ(canonical_addr(c), a);
  EXPECT_NE(d, e);
  // Six entries with a repeated once give 5 elements. The hash and equality must therefore
  // separate b by port, c by family and d from e by zone.
  std::unordered_set<SocketAddr> set{a, b, c, d, e, a};
  EXPECT_EQ(set.size(), 5u);
  EXPECT_EQ(fmt::format("{}", d), "[fe80::1%2]:80");
}

}  // namespace
}  // namespace glw
