#pragma once
// Invite links: the web link on the rendezvous service's host, the join link
// "glw://join/<hex>" and the direct link "glw://<address>/<hex>".
#include <optional>
#include <string>
#include <string_view>

#include "proto/share_token.hpp"
#include "proto/socket_addr.hpp"

namespace glw {

// The rendezvous service's host: web links name it and the default service URL is on it.
// A reserved example name until a real service exists.
inline constexpr std::string_view RENDEZVOUS_WEB_HOST = "glintway.example";
// The service's default base URL; GLW_SIGNAL overrides it (the web link does not follow).
inline constexpr std::string_view DEFAULT_SIGNAL_URL = "https://glintway.example";
static_assert(DEFAULT_SIGNAL_URL.substr(8) == RENDEZVOUS_WEB_HOST);

// What a link names: a room at the rendezvous service, or a host's address to send to.
struct Invite {
  ShareToken token;
  std::optional<SocketAddr> direct;  // none: find the host through the rendezvous service

  static Invite room(const ShareToken& t) { return {t, std::nullopt}; }
  static Invite direct_to(const SocketAddr& address, const ShareToken& t) { return {t, address}; }
  friend bool operator==(const Invite&, const Invite&) = default;
};

// A room gives the web link "https://<web host>/#<hex>", a direct invite the direct link.
std::string format_invite(const Invite& invite);
// "glw://" + the address (IPv6 in brackets) + "/" + the token's hex.
std::string format_direct_link(const SocketAddr& address, const ShareToken& token);

// Any of the three link forms; none for anything else.
std::optional<Invite> parse_invite(std::string_view text);
// The direct link alone (one trailing "/" allowed).
std::optional<Invite> parse_direct_link(std::string_view text);

}  // namespace glw
