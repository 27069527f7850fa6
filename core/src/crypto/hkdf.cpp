/*
 * Computes HMAC-SHA256 in one libgcrypt call over a key and a short list of byte pieces, and
 * builds HKDF extract and expand on top of it.
 */
#include "crypto/hkdf.hpp"

#include <gcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "crypto/gcrypt_init.hpp"

namespace glw {

namespace {

// HMAC over several pieces without joining them.
std::array<std::uint8_t, SHA256_LEN> hmac_pieces(std::span<const std::uint8_t> key,
                                                 std::span<const std::span<const std::uint8_t>> pieces) {
  init_gcrypt();
  // Slot 0 holds the HMAC key and the other slots hold the pieces, so at most three pieces fit.
  std::array<gcry_buffer_t, 4> iov{};
  iov[0].data = const_cast<std::uint8_t*>(key.data());
  iov[0].len = key.size();
  std::size_t count = 1;
  for (auto piece : pieces) {
    iov[count].data = const_cast<std::uint8_t*>(piece.data());
    iov[count].len = piece.size();
    ++count;
  }
  std::array<std::uint8_t, SHA256_LEN> mac{};
  // HMAC-SHA256 is always compiled into libgcrypt; a refusal means a broken library.
  if (gcry_md_hash_buffers(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, mac.data(), iov.data(), static_cast<int>(count)) != 0) {
    std::abort();
  }
  return mac;
}

}  // namespace

std::array<std::uint8_t, SHA256_LEN> hmac_sha256(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data) {
  const std::span<const std::uint8_t> pieces[] = {data};
  return hmac_pieces(key, pieces);
}

Prk hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  // An absent salt is a string of zeros as long as the hash (RFC 5869, 2.2).
  const std::array<std::uint8_t, SHA256_LEN> zeros{};
  return hmac_sha256(salt.empty() ? std::span<const std::uint8_t>(zeros) : salt, ikm);
}

bool hkdf_expand(const Prk& prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  if (out.size() > HKDF_MAX_OUTPUT) return false;
  std::array<std::uint8_t, SHA256_LEN> block{};
  std::size_t previous = 0;  // T(0) is empty
  std::uint8_t counter = 1;
  // Each round computes T(i) = HMAC(prk, T(i-1) | info | i) and copies as much as is still needed;
  // for 40 bytes, the first block gives 32 and the second gives 8. The size check above keeps the
  // counter at or below 255, and an empty out returns true without any round.
  for (std::size_t done = 0; done < out.size(); ++counter) {
    const std::uint8_t counter_byte[1] = {counter};
    const std::span<const std::uint8_t> pieces[] = {std::span(block.data(), previous), info, counter_byte};
    block = hmac_pieces(prk, pieces);
    // From the second round on, the previous block is included whole, all 32 bytes.
    previous = block.size();
    const std::size_t take = std::min(block.size(), out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  return true;
}

}  // namespace glw
