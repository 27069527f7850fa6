/*
 * Shared HTTP helpers: method names, the user-agent string, and response bodies grown under a
 * fixed cap.
 */
#include "platform/detail/http_common.hpp"

#include <cstring>

#include "base/log.hpp"
#include "base/version.hpp"

namespace glw {

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::string http_user_agent() { return "glintway/" + std::string(APP_VERSION); }

bool append_body_chunk(std::vector<std::uint8_t>& body, const void* data, std::size_t size) {
  // Subtracting avoids overflow while the body stays within the cap: with 65000 bytes held, a
  // 600-byte chunk exceeds the 536 left and is refused.
  if (size > HTTP_BODY_LIMIT - body.size()) {
    GLW_WARN("HTTP response cut at {} bytes (limit {} bytes)", body.size(), HTTP_BODY_LIMIT);
    return false;
  }
  const std::size_t old = body.size();
  body.resize(old + size);
  if (size != 0) std::memcpy(body.data() + old, data, size);
  return true;
}

}  // namespace glw
