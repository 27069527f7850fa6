#pragma once
// A share token as text: 32 hexadecimal digits, two per byte in byte order, high nibble first.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "proto/share_token.hpp"

namespace glw {

inline constexpr std::size_t TOKEN_HEX_LEN = 32;

// 16 bytes as 32 lowercase digits (tokens and room ids).
std::array<char, TOKEN_HEX_LEN> hex_chars_16(const std::array<std::uint8_t, 16>& bytes);
// Lowercase digits in a fixed array (room paths are built from it without allocating).
std::array<char, TOKEN_HEX_LEN> token_hex_chars(const ShareToken& token);
std::string token_to_hex(const ShareToken& token);
// Exactly 32 characters, each 0-9, a-f or A-F.
std::optional<ShareToken> parse_token_hex(std::string_view text);

}  // namespace glw
