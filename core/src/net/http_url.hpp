#pragma once
// The rendezvous service's base URL: the one accepted form, and where it comes from.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "platform/http.hpp"

namespace glw {

inline constexpr std::string_view BASE_URL_REFUSED = "not an http(s) base URL";

// "https://" or "http://" (lowercase), an authority without "/", then at most one "/".
// The authority is a host name or IPv4 address, or a bracketed IPv6 address, each with an
// optional ":port". Anything else is InvalidInput "not an http(s) base URL".
IoResult<BaseUrl> parse_base_url(std::string_view url);

// GLW_SIGNAL when it is set, valid UTF-8 and not empty; else the built-in service.
std::string signal_base_url();

// Applies the base-URL rule and opens a session to its host and port.
IoResult<HttpConnection> connect_http(std::string_view base_url);

}  // namespace glw
