#pragma once
// ChaCha20-Poly1305 (RFC 8439) in place, on a libgcrypt handle kept per thread so that the
// per-datagram path neither allocates nor opens a cipher.
#include <array>
#include <cstdint>
#include <span>

namespace glw {

inline constexpr std::size_t AEAD_KEY_LEN = 32;
inline constexpr std::size_t AEAD_NONCE_LEN = 12;
inline constexpr std::size_t AEAD_TAG_LEN = 16;

using AeadKey = std::array<std::uint8_t, AEAD_KEY_LEN>;
using AeadNonce = std::array<std::uint8_t, AEAD_NONCE_LEN>;

// Encrypts `data` in place and writes the tag. False only when libgcrypt refuses the call.
bool aead_seal(const AeadKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> aad,
               std::span<std::uint8_t> data, std::span<std::uint8_t, AEAD_TAG_LEN> tag);

// Verifies and decrypts `data` in place. On failure `data` is zeroed, so no unauthenticated
// plaintext is left behind for a careless caller.
bool aead_open(const AeadKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> aad,
               std::span<std::uint8_t> data, std::span<const std::uint8_t, AEAD_TAG_LEN> tag);

}  // namespace glw
