#pragma once
// IP and socket addresses as plain values: parsed from and written as text without host names,
// hashed and compared, and carried by links, candidate lists and sockets alike.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace glw {

enum class AddrFamily : std::uint8_t { V4 = 4, V6 = 6 };

struct IpAddr {
  AddrFamily family = AddrFamily::V4;
  // Network order. IPv4 uses the first four bytes; the rest stay zero.
  std::array<std::uint8_t, 16> octets{};

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddr v4(const std::array<std::uint8_t, 4>& bytes);
  static IpAddr v6(const std::array<std::uint8_t, 16>& bytes);
  static IpAddr v4_unspecified() { return v4(0, 0, 0, 0); }
  static IpAddr v6_unspecified() { return v6({}); }
  static IpAddr v4_loopback() { return v4(127, 0, 0, 1); }
  static IpAddr v6_loopback();

  bool is_v4() const { return family == AddrFamily::V4; }
  bool is_v6() const { return family == AddrFamily::V6; }
  bool is_unspecified() const;  // 0.0.0.0 or ::
  bool is_loopback() const;     // 127.0.0.0/8 or ::1
  bool is_v4_mapped() const;    // ::ffff:a.b.c.d
  // The address bytes that travel (4 or 16).
  std::size_t size() const { return is_v4() ? 4 : 16; }
  // ::ffff:a.b.c.d becomes a.b.c.d; every other address is returned as it is.
  IpAddr unmapped() const;
  // a.b.c.d becomes ::ffff:a.b.c.d (for a dual-stack socket); IPv6 is returned as it is.
  IpAddr to_v6_mapped() const;

  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;  // IPv6 zone (interface index); 0 = none; always 0 for IPv4

  static SocketAddr v4(const IpAddr& ip, std::uint16_t port) { return {ip, port, 0}; }

  bool is_v4() const { return ip.is_v4(); }
  bool is_v6() const { return ip.is_v6(); }

  friend bool operator==(const SocketAddr&, const SocketAddr&) = default;
};

// An IPv6 socket address whose address is IPv4-mapped becomes the IPv4 socket address with the
// same port; every other address is returned unchanged. Receivers compare peers in this form.
SocketAddr canonical_addr(const SocketAddr& addr);

enum class AddrError : std::uint8_t {
  Empty,        // nothing to parse
  BadIpv4,      // looks like IPv4 but is not a valid dotted quad
  BadIpv6,      // not a valid IPv6 address
  NotAnIp,      // neither (host names included)
  MissingPort,  // no ":port" after the address
  BadPort,      // the port is not 0..65535 in decimal digits
  Unbracketed,  // an IPv6 address with a port must be in brackets
  BadBrackets,  // brackets where none belong, or unbalanced
  BadScope,     // the IPv6 zone after "%" is not a number
  UnwantedPort, // a port where only an address belongs
};

// The fixed English text of each error.
std::string_view addr_error_text(AddrError error);

// An IPv4 address as a dotted quad (four decimal numbers 0..255, no leading zeros), or else an
// IPv6 address in RFC 4291 text form (no brackets, no zone, no port).
std::expected<IpAddr, AddrError> parse_ip_addr(std::string_view text);

// "a.b.c.d:port" or "[ipv6]:port", optionally "[ipv6%zone]:port" with a numeric zone.
std::expected<SocketAddr, AddrError> parse_socket_addr(std::string_view text);

// A formatted address in a fixed buffer: formatting never allocates.
struct AddrText {
  std::array<char, 64> chars{};
  std::size_t length = 0;
  std::string_view view() const { return {chars.data(), length}; }
  std::string str() const { return std::string(view()); }
};

// IPv4 as a dotted quad; IPv6 in the canonical form of RFC 5952 (lowercase, no leading zeros,
// the longest run of two or more zero groups as "::", IPv4-mapped as ::ffff:a.b.c.d).
AddrText format_ip_addr(const IpAddr& ip);
// "a.b.c.d:port", or "[ipv6]:port" ("[ipv6%zone]:port" with a zone).
AddrText format_socket_addr(const SocketAddr& addr);

inline std::string to_string(const IpAddr& ip) { return format_ip_addr(ip).str(); }
inline std::string to_string(const SocketAddr& addr) { return format_socket_addr(addr).str(); }

}  // namespace glw

template <>
struct std::hash<glw::IpAddr> {
  std::size_t operator()(const glw::IpAddr& ip) const noexcept;
};
template <>
struct std::hash<glw::SocketAddr> {
  std::size_t operator()(const glw::SocketAddr& addr) const noexcept;
};

template <>
struct fmt::formatter<glw::IpAddr> : fmt::formatter<std::string_view> {
  auto format(const glw::IpAddr& ip, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(glw::format_ip_addr(ip).view(), ctx);
  }
};
template <>
struct fmt::formatter<glw::SocketAddr> : fmt::formatter<std::string_view> {
  auto format(const glw::SocketAddr& addr, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(glw::format_socket_addr(addr).view(), ctx);
  }
};
