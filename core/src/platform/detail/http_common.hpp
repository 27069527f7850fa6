#pragma once
// What both HTTP backends share: method names, the body cap, time-outs and the user agent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.hpp"

namespace glw {

std::string_view method_name(HttpMethod method);

// Response bodies are cut at 64 KiB.
inline constexpr std::size_t HTTP_BODY_LIMIT = 65536;
// Request bodies of 4 GiB or more are refused ("body too large").
inline constexpr std::uint64_t HTTP_BODY_MAX = 0xFFFFFFFFu;
inline constexpr std::uint32_t HTTP_RESOLVE_TIMEOUT_MS = 10'000;
inline constexpr std::uint32_t HTTP_CONNECT_TIMEOUT_MS = 10'000;
inline constexpr std::uint32_t HTTP_SEND_TIMEOUT_MS = 10'000;

// "glintway/" and the program version.
std::string http_user_agent();

// Appends a received chunk unless it would take the body past HTTP_BODY_LIMIT; then the
// body stays as it is, the cut is logged, and false says to stop reading.
bool append_body_chunk(std::vector<std::uint8_t>& body, const void* data, std::size_t size);

}  // namespace glw
