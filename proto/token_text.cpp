/*
 * Converts 16-byte values to and from 32 hex digits. Formatting writes lowercase into a fixed
 * array; parsing takes either case.
 */
#include "proto/token_text.hpp"

namespace glw {

namespace {

// -1 marks any character that is not a hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::array<char, TOKEN_HEX_LEN> hex_chars_16(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::array<char, TOKEN_HEX_LEN> out{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high nibble comes first, so byte 0xA5 becomes 'a' then '5'. The array holds no
    // terminating null.
    out[2 * i] = DIGITS[bytes[i] >> 4];
    out[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

std::array<char, TOKEN_HEX_LEN> token_hex_chars(const ShareToken& token) { return hex_chars_16(token.bytes); }

std::string token_to_hex(const ShareToken& token) {
  const auto chars = token_hex_chars(token);
  return std::string(chars.data(), chars.size());
}

std::optional<ShareToken> parse_token_hex(std::string_view text) {
  if (text.size() != TOKEN_HEX_LEN) return std::nullopt;
  ShareToken token;
  for (std::size_t i = 0; i < token.bytes.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // One bad digit anywhere rejects the whole text, so no partial token is returned.
    if (hi < 0 || lo < 0) return std::nullopt;
    token.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return token;
}

}  // namespace glw
