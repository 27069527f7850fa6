/*
 * Parses the rendezvous service's base URL into a BaseUrl with scheme, host and port. It also
 * picks that URL from GLW_SIGNAL or the built-in default, and opens an HTTP session only after
 * parse_base_url accepts it.
 */
#include "net/http_url.hpp"

#include "base/utf.hpp"
#include "base/whole_number.hpp"
#include "platform/system.hpp"
#include "proto/invite.hpp"

namespace glw {
namespace {

std::unexpected<IoError> refused() { return std::unexpected(IoError::invalid_input(std::string(BASE_URL_REFUSED))); }

}  // namespace

IoResult<BaseUrl> parse_base_url(std::string_view url) {
  BaseUrl out;
  if (url.starts_with("https://")) {
    out.secure = true;
    out.port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    out.port = 80;
    url.remove_prefix(7);
  } else {
    return refused();
  }
  if (url.ends_with('/')) url.remove_suffix(1);
  if (url.empty() || url.find('/') != std::string_view::npos) return refused();

  std::string_view host;
  std::string_view rest;  // empty, or ":" and the port
  // For "[::1]:8080" the host is "::1" without its brackets and rest is ":8080"; anything after
  // the bracket other than ":port" is refused.
  if (url.front() == '[') {
    const auto close = url.find(']');
    if (close == std::string_view::npos) return refused();
    host = url.substr(1, close - 1);
    rest = url.substr(close + 1);
  } else {
    const auto colon = url.find(':');
    host = url.substr(0, colon);
    if (colon != std::string_view::npos) rest = url.substr(colon);
  }
  if (host.empty()) return refused();
  // Without a port, the scheme's default of 443 or 80 stays.
  if (!rest.empty()) {
    if (rest.front() != ':') return refused();
    const auto port = parse_whole<std::uint16_t>(rest.substr(1));
    if (!port) return refused();
    out.port = *port;
  }
  out.host = std::string(host);
  return out;
}

std::string signal_base_url() {
  if (auto v = env_var("GLW_SIGNAL"); v && !v->empty() && is_valid_utf8(*v)) return *v;
  return std::string(DEFAULT_SIGNAL_URL);
}

IoResult<HttpConnection> connect_http(std::string_view base_url) {
  auto url = parse_base_url(base_url);
  if (!url) return std::unexpected(url.error());
  return open_http(std::move(*url));
}

}  // namespace glw
