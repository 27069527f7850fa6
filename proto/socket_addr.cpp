/*
 * Parses and prints IPv4 and IPv6 addresses, with or without a port, and hashes them.
 * parse_socket_addr and parse_ip_addr go through parse_v4 and parse_v6, which take only numeric
 * forms; each refusal becomes an AddrError, and addr_error_text supplies its wording. Printing
 * runs through TextOut into a fixed-size AddrText. write_v6 picks the compressed form and writes a
 * dotted tail for IPv4-mapped addresses. canonical_addr turns a mapped address into plain IPv4.
 */
#include "proto/socket_addr.hpp"

#include <optional>

namespace glw {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a non-hex character, and every caller treats it as a refusal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal digits only, at most `max`; leading zeros are refused when `strict_zeros` is set.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max, bool strict_zeros) {
  // Ten digits can exceed a uint32, so the sum runs in 64 bits, where 9999999999 fits, and is then
  // compared with max.
  if (text.empty() || text.size() > 10) return std::nullopt;
  // For IPv4 octets "0" passes but "01" fails.
  if (strict_zeros && text.size() > 1 && text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const auto dot = text.find('.');
    // Exactly four parts: the first three must end in a dot and the last must not. So "1.2.3"
    // fails at the third part and "1.2.3.4.5" fails at the fourth.
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    const auto part = text.substr(0, dot);
    if (part.size() > 3) return std::nullopt;
    const auto value = parse_decimal(part, 255, true);
    if (!value) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(*value);
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return out;
}

// RFC 4291 section 2.2: eight groups of 1-4 hex digits, one "::" for a run of zero groups,
// and optionally a dotted quad in place of the last two groups.
std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
  // Groups before "::" go to head and groups after it to tail. Tail is later right-aligned, so the
  // gap between them is zero groups.
  std::array<std::uint16_t, 8> head{};
  std::array<std::uint16_t, 8> tail{};
  std::size_t head_count = 0;
  std::size_t tail_count = 0;
  bool compressed = false;

  // A leading "::" turns compression on at once. A single leading ':' is refused, as is any text
  // shorter than two characters.
  if (text.size() < 2) return std::nullopt;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    text.remove_prefix(2);
  } else if (text.front() == ':') {
    return std::nullopt;
  }

  std::optional<std::array<std::uint8_t, 4>> embedded;
  while (!text.empty()) {
    auto& groups = compressed ? tail : head;
    auto& count = compressed ? tail_count : head_count;
    // Checked before each part is parsed, so text left over after eight groups is refused.
    if (head_count + tail_count >= 8) return std::nullopt;
    const auto colon = text.find(':');
    const auto part = text.substr(0, colon);
    // (The last part is the rest of the text; asking the text keeps GCC from imagining a part
    // of unbounded length.)
    if (colon == std::string_view::npos && text.find('.') != std::string_view::npos) {
      // A trailing dotted quad fills the last two groups.
      if (head_count + tail_count > 6) return std::nullopt;
      embedded = parse_v4(part);
      if (!embedded) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(((*embedded)[0] << 8) | (*embedded)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*embedded)[2] << 8) | (*embedded)[3]);
      text = {};
      break;
    }
    if (part.empty() || part.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : part) {
      const int digit = hex_value(c);
      if (digit < 0) return std::nullopt;
      value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    groups[count++] = value;
    if (colon == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(colon + 1);
    if (text.empty()) return std::nullopt;  // a single trailing ":"
    // A colon straight after a separator makes "::". Groups after it go to tail.
    if (text.front() == ':') {
      if (compressed) return std::nullopt;  // a second "::"
      compressed = true;
      text.remove_prefix(1);
    }
  }

  const std::size_t total = head_count + tail_count;
  // "::" stands for at least one zero group, so with it at most seven groups may be written;
  // without it there must be exactly eight. "::" alone gives all zeros.
  if (compressed ? total > 7 : total != 8) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < head_count; ++i) groups[i] = head[i];
  // Example: "1::2" has head [1] and tail [2], giving groups 1,0,0,0,0,0,0,2.
  for (std::size_t i = 0; i < tail_count; ++i) groups[8 - tail_count + i] = tail[i];
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
  }
  return out;
}

bool looks_like_v4(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c) && c != '.') return false;
  }
  return text.find('.') != std::string_view::npos;
}

std::expected<IpAddr, AddrError> parse_v6_addr(std::string_view text) {
  if (const auto bytes = parse_v6(text)) return IpAddr::v6(*bytes);
  return std::unexpected(AddrError::BadIpv6);
}

// Writes into AddrText's fixed array. Characters beyond its size are dropped, so overlong output
// is cut short.
class TextOut {
 public:
  explicit TextOut(AddrText& out) : out_(out) {}
  void put(char c) {
    if (out_.length < out_.chars.size()) out_.chars[out_.length++] = c;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
  // Digits come out least significant first and are put in reverse. The do-while makes zero print
  // as "0".
  void decimal(std::uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
  }
  // Leading zero nibbles are skipped but the last one is always written: 0 prints "0", 0x0db8
  // prints "db8".
  void hex(std::uint16_t value) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (value >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        put(DIGITS[digit]);
        started = true;
      }
    }
  }
  void dotted(const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) {
      if (i > 0) put('.');
      decimal(bytes[i]);
    }
  }

 private:
  AddrText& out_;
};

// A mapped address writes only the first six groups in hex and then bytes 12..15 as a dotted quad.
void write_v6(TextOut& out, const std::array<std::uint8_t, 16>& bytes, bool mapped) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  const std::size_t hex_groups = mapped ? 6 : 8;
  // The longest run of at least two zero groups, the first one on a tie (RFC 5952 4.2).
  std::size_t best_start = 0, best_len = 0;
  for (std::size_t i = 0; i < hex_groups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < hex_groups && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A single zero group is written as "0", never as "::".
  if (best_len < 2) best_len = 0;

  for (std::size_t i = 0; i < hex_groups;) {
    if (best_len != 0 && i == best_start) {
      out.put("::");
      i += best_len;
      continue;
    }
    // A colon goes before every group except the first and the one right after "::", which already
    // supplies it.
    if (i != 0 && !(best_len != 0 && i == best_start + best_len)) out.put(':');
    out.hex(groups[i]);
    ++i;
  }
  if (mapped) {
    if (!(best_len != 0 && best_start + best_len == hex_groups)) out.put(':');
    out.dotted(&bytes[12]);
  }
}

}  // namespace

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr ip;
  ip.family = AddrFamily::V4;
  ip.octets[0] = a;
  ip.octets[1] = b;
  ip.octets[2] = c;
  ip.octets[3] = d;
  return ip;
}

IpAddr IpAddr::v4(const std::array<std::uint8_t, 4>& bytes) {
  return v4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

IpAddr IpAddr::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddr ip;
  ip.family = AddrFamily::V6;
  ip.octets = bytes;
  return ip;
}

IpAddr IpAddr::v6_loopback() {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = 1;
  return v6(bytes);
}

bool IpAddr::is_unspecified() const {
  for (std::size_t i = 0; i < size(); ++i) {
    if (octets[i] != 0) return false;
  }
  return true;
}

bool IpAddr::is_loopback() const {
  if (is_v4()) return octets[0] == 127;
  return *this == v6_loopback();
}

bool IpAddr::is_v4_mapped() const {
  if (!is_v6()) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (octets[i] != 0) return false;
  }
  // The mapped form is ten zero bytes, then 0xFF 0xFF, then the four IPv4 bytes.
  return octets[10] == 0xFF && octets[11] == 0xFF;
}

IpAddr IpAddr::unmapped() const {
  if (!is_v4_mapped()) return *this;
  return v4(octets[12], octets[13], octets[14], octets[15]);
}

IpAddr IpAddr::to_v6_mapped() const {
  if (!is_v4()) return *this;
  std::array<std::uint8_t, 16> bytes{};
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  for (std::size_t i = 0; i < 4; ++i) bytes[12 + i] = octets[i];
  return v6(bytes);
}

SocketAddr canonical_addr(const SocketAddr& addr) {
  if (!addr.ip.is_v4_mapped()) return addr;
  // The mapped address becomes plain IPv4 with the port kept and the scope set to 0. Every other
  // address comes back unchanged.
  return {addr.ip.unmapped(), addr.port, 0};
}

std::string_view addr_error_text(AddrError error) {
  switch (error) {
    case AddrError::Empty: return "the address is empty";
    case AddrError::BadIpv4: return "not a valid IPv4 address";
    case AddrError::BadIpv6: return "not a valid IPv6 address";
    case AddrError::NotAnIp: return "not an IPv4 or IPv6 address (host names are not accepted)";
    case AddrError::MissingPort: return "the port is missing (write the address, \":\" and the port)";
    case AddrError::BadPort: return "the port is not a number from 0 to 65535";
    case AddrError::Unbracketed: return "an IPv6 address with a port goes in square brackets, as [::1]:47777";
    case AddrError::BadBrackets: return "unbalanced or misplaced square brackets";
    case AddrError::BadScope: return "the IPv6 zone after \"%\" is not a number";
    case AddrError::UnwantedPort: return "give the address without a port";
  }
  // Reached only for a value outside the listed enumerators.
  return "not an address";
}

std::expected<IpAddr, AddrError> parse_ip_addr(std::string_view text) {
  if (text.empty()) return std::unexpected(AddrError::Empty);
  if (parse_socket_addr(text)) return std::unexpected(AddrError::UnwantedPort);
  if (text.find_first_of("[]") != std::string_view::npos) return std::unexpected(AddrError::BadBrackets);
  if (const auto v4 = parse_v4(text)) return IpAddr::v4(*v4);
  if (looks_like_v4(text)) return std::unexpected(AddrError::BadIpv4);
  if (text.find(':') != std::string_view::npos) return parse_v6_addr(text);
  return std::unexpected(AddrError::NotAnIp);
}

std::expected<SocketAddr, AddrError> parse_socket_addr(std::string_view text) {
  if (text.empty()) return std::unexpected(AddrError::Empty);
  SocketAddr addr;
  std::string_view port_text;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::unexpected(AddrError::BadBrackets);
    std::string_view inside = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (inside.find('[') != std::string_view::npos || rest.find_first_of("[]") != std::string_view::npos) {
      return std::unexpected(AddrError::BadBrackets);
    }
    if (rest.empty()) return std::unexpected(AddrError::MissingPort);
    // Anything between ']' and the port's ':' counts as bracket misuse, e.g. "[::1]x:80".
    if (rest.front() != ':') return std::unexpected(AddrError::BadBrackets);
    port_text = rest.substr(1);
    // The zone is any decimal up to UINT32_MAX, leading zeros allowed. "[fe80::1%3]:80" gives
    // scope 3, and an empty zone is BadScope.
    const auto percent = inside.find('%');
    if (percent != std::string_view::npos) {
      const auto zone = parse_decimal(inside.substr(percent + 1), UINT32_MAX, false);
      if (!zone) return std::unexpected(AddrError::BadScope);
      addr.scope_id = *zone;
      inside = inside.substr(0, percent);
    }
    if (inside.empty()) return std::unexpected(AddrError::BadIpv6);
    auto ip = parse_v6_addr(inside);
    if (!ip) return std::unexpected(ip.error());
    addr.ip = *ip;
  } else {
    if (text.find_first_of("[]") != std::string_view::npos) return std::unexpected(AddrError::BadBrackets);
    // The last colon splits host from port. For IPv4 there can be only one.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      if (parse_v4(text) || looks_like_v4(text)) return std::unexpected(AddrError::MissingPort);
      return std::unexpected(AddrError::NotAnIp);
    }
    const std::string_view host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      // Several colons: an IPv6 address, which needs brackets around it when a port follows.
      if (parse_v6(text)) return std::unexpected(AddrError::Unbracketed);
      if (parse_v6(host)) return std::unexpected(AddrError::Unbracketed);
      return std::unexpected(AddrError::NotAnIp);
    }
    const auto v4 = parse_v4(host);
    if (!v4) {
      // ":80" has an empty host and is reported as Empty.
      if (host.empty()) return std::unexpected(AddrError::Empty);
      return std::unexpected(looks_like_v4(host) ? AddrError::BadIpv4 : AddrError::NotAnIp);
    }
    addr.ip = IpAddr::v4(*v4);
    port_text = text.substr(colon + 1);
  }
  if (port_text.empty()) return std::unexpected(AddrError::MissingPort);
  // More than five characters is refused before parsing. Leading zeros still pass, so "00080"
  // gives port 80.
  if (port_text.size() > 5) return std::unexpected(AddrError::BadPort);
  const auto port = parse_decimal(port_text, 65535, false);
  if (!port) return std::unexpected(AddrError::BadPort);
  addr.port = static_cast<std::uint16_t>(*port);
  return addr;
}

AddrText format_ip_addr(const IpAddr& ip) {
  AddrText text;
  TextOut out(text);
  if (ip.is_v4()) {
    out.dotted(ip.octets.data());
  } else {
    // Mapped addresses print as ::ffff:a.b.c.d.
    write_v6(out, ip.octets, ip.is_v4_mapped());
  }
  return text;
}

AddrText format_socket_addr(const SocketAddr& addr) {
  AddrText text;
  TextOut out(text);
  if (addr.is_v4()) {
    out.dotted(addr.ip.octets.data());
  } else {
    out.put('[');
    write_v6(out, addr.ip.octets, addr.ip.is_v4_mapped());
    if (addr.scope_id != 0) {
      out.put('%');
      out.decimal(addr.scope_id);
    }
    out.put(']');
  }
  out.put(':');
  out.decimal(addr.port);
  return text;
}

}  // namespace glw

std::size_t std::hash<glw::IpAddr>::operator()(const glw::IpAddr& ip) const noexcept {
  // FNV-1a over the family and the address bytes.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  // Mixing the family in first makes an IPv4 address and an IPv6 address with the same bytes hash
  // different input.
  mix(static_cast<std::uint8_t>(ip.family));
  // All the octets are hashed, so bytes an IPv4 address does not set still take part.
  for (std::uint8_t byte : ip.octets) mix(byte);
  return static_cast<std::size_t>(h);
}

std::size_t std::hash<glw::SocketAddr>::operator()(const glw::SocketAddr& addr) const noexcept {
  std::size_t h = std::hash<glw::IpAddr>{}(addr.ip);
  // The port and then the scope id are folded in using shifts of the running hash. Swapping them
  // changes the result.
  h ^= (static_cast<std::size_t>(addr.port) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  h ^= (static_cast<std::size_t>(addr.scope_id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  return h;
}
