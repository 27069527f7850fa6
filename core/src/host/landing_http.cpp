/*
 * Parses the first line of a browser's request, judges from the bytes received so far whether the
 * request head is complete, and formats the response heads and the escaped text the landing server
 * sends. The functions share no state. The server calls request_head_full before each receive and
 * request_head_ended after it, then passes what it gathered to parse_request_line.
 */
#include "host/landing_http.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/utf.hpp"

namespace glw {

std::optional<RequestLine> parse_request_line(std::string_view bytes) {
  // Only the first line counts. Bytes with no '\n' yield nothing, so a head cut off before its
  // first newline is rejected.
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) return std::nullopt;
  std::string_view line = bytes.substr(0, newline);
  // Lines may end in a bare '\n' as well as in '\r\n'.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!is_valid_utf8(line)) return std::nullopt;

  std::vector<std::string_view> tokens;
  for (std::size_t start = 0;;) {
    const std::size_t space = line.find(' ', start);
    // The line is split at every single space, so doubled spaces leave empty tokens and the count
    // check then rejects the line; "GET  / HTTP/1.1" gives four tokens.
    tokens.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (tokens.size() != 3) return std::nullopt;
  const std::string_view method = tokens[0];
  const std::string_view target = tokens[1];
  const std::string_view version = tokens[2];

  RequestLine request;
  if (method == "HEAD") request.head = true;
  else if (method != "GET") return std::nullopt;
  // Only the prefix is checked, so "HTTP/1.0" and "HTTP/1.1" both pass.
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return std::nullopt;
  if (target.empty() || target.front() != '/') return std::nullopt;
  // find_first_of gives npos when neither character appears, and substr(0, npos) then keeps the
  // whole target; "/download?x=1" becomes "/download".
  request.path = std::string(target.substr(0, target.find_first_of("?#")));
  return request;
}

bool request_head_full(std::string_view received) {
  // The size test stops reading at 4096 bytes even when no ending has come. The "\n\n" test
  // catches heads whose lines end in bare newlines, which request_head_ended would never see.
  return (received.size() >= 2 && received.find("\n\n") != std::string_view::npos) ||
         received.size() >= REQUEST_HEAD_LIMIT;
}

bool request_head_ended(std::string_view received) { return received.find("\r\n\r\n") != std::string_view::npos; }

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t content_length) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n",
      status, content_type, content_length);
}

std::string download_head(std::uint64_t file_size) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"glintway.exe\"\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
      file_size);
}

}  // namespace glw
