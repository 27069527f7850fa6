#pragma once
// HKDF with HMAC-SHA256 (RFC 5869), built on libgcrypt's HMAC.
#include <array>
#include <cstdint>
#include <span>

namespace glw {

inline constexpr std::size_t SHA256_LEN = 32;
// RFC 5869: at most 255 blocks of the hash's length.
inline constexpr std::size_t HKDF_MAX_OUTPUT = 255 * SHA256_LEN;

using Prk = std::array<std::uint8_t, SHA256_LEN>;

std::array<std::uint8_t, SHA256_LEN> hmac_sha256(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data);
Prk hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
// Fills `out` whole; false (and `out` untouched) when it asks for more than HKDF_MAX_OUTPUT.
bool hkdf_expand(const Prk& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out);

}  // namespace glw
