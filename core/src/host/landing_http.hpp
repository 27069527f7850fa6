#pragma once
// The little HTTP/1.1 the landing page speaks: the request line, when a request head is complete
// enough to answer, the response heads, and HTML escaping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glw {

inline constexpr std::size_t REQUEST_HEAD_LIMIT = 4096;
inline constexpr std::size_t REQUEST_READ_STEP = 1024;

struct RequestLine {
  std::string path;  // the target before any '?' or '#'
  bool head = false;  // HEAD: answer without the body
  friend bool operator==(const RequestLine&, const RequestLine&) = default;
};

// "GET" or "HEAD", a target starting with "/", a version "HTTP/1.x", split at single spaces.
// Nothing for anything else (the request is answered 400).
std::optional<RequestLine> parse_request_line(std::string_view bytes);

// True when no more of the head needs reading before this receive: a bare "\n\n" (some clients
// end heads that way) or the size limit.
bool request_head_full(std::string_view received);
// True after a receive once the head's ending "\r\n\r\n" has arrived.
bool request_head_ended(std::string_view received);

// '"', '&', '<' and '>' as entities; everything else (the single quote too) unchanged.
std::string escape_html(std::string_view text);

// "HTTP/1.1 {status}" with the type, the length, no caching and a closed connection.
std::string response_head(std::string_view status, std::string_view content_type, std::uint64_t content_length);
// The head of the executable's download, saved as glintway.exe.
std::string download_head(std::uint64_t file_size);

}  // namespace glw
