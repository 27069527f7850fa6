#include "proto/invite.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "proto/token_text.hpp"

namespace glw {

namespace {

constexpr std::string_view JOIN_PREFIX = "glw://join/";
constexpr std::string_view LINK_SCHEME = "glw://";

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view cut_one_slash(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::optional<Invite> parse_web_link(std::string_view text) {
  std::string_view rest;
  if (starts_with_ignore_case(text, "https://")) {
    rest = text.substr(8);
  } else if (starts_with_ignore_case(text, "http://")) {
    rest = text.substr(7);
  } else {
    return std::nullopt;
  }
  const std::size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  if (!equals_ignore_ascii_case(cut_one_slash(rest.substr(0, hash)), RENDEZVOUS_WEB_HOST)) return std::nullopt;
  auto token = parse_token_hex(rest.substr(hash + 1));
  if (!token) return std::nullopt;
  return Invite::room(*token);
}

}  // namespace

std::string format_direct_link(const SocketAddr& address, const ShareToken& token) {
  const auto hex = token_hex_chars(token);
  return fmt::format("{}{}/{}", LINK_SCHEME, address, std::string_view(hex.data(), hex.size()));
}

std::string format_invite(const Invite& invite) {
  if (invite.direct) return format_direct_link(*invite.direct, invite.token);
  const auto hex = token_hex_chars(invite.token);
  return fmt::format("https://{}/#{}", RENDEZVOUS_WEB_HOST, std::string_view(hex.data(), hex.size()));
}

std::optional<Invite> parse_direct_link(std::string_view text) {
  if (!starts_with_ignore_case(text, LINK_SCHEME)) return std::nullopt;
  // Cut after the scheme, so that "glw://" itself never loses a slash of its own.
  const std::string_view rest = cut_one_slash(text.substr(LINK_SCHEME.size()));
  // The first "/" after the scheme ends the address; the rest must be the token's hex.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse_socket_addr(rest.substr(0, slash));
  auto token = parse_token_hex(rest.substr(slash + 1));
  if (!address || !token) return std::nullopt;
  return Invite::direct_to(*address, *token);
}

std::optional<Invite> parse_invite(std::string_view text) {
  text = cut_one_slash(text);
  if (starts_with_ignore_case(text, JOIN_PREFIX)) {
    // Only the exact length of the prefix plus TOKEN_HEX_LEN is accepted.
    if (text.size() != JOIN_PREFIX.size() + TOKEN_HEX_LEN) return std::nullopt;
    auto token = parse_token_hex(text.substr(JOIN_PREFIX.size()));
    if (!token) return std::nullopt;
    return Invite::room(*token);
  }
  // The join prefix is tested first because it also begins with the scheme; the direct-link parser
  // would otherwise try "join" as an address.
  if (starts_with_ignore_case(text, LINK_SCHEME)) return parse_direct_link(text);
  return parse_web_link(text);
}

}  // namespace glw
