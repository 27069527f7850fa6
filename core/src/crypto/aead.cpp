/*
 * Seals and opens data in place with ChaCha20-Poly1305 from libgcrypt, using one cipher handle per
 * thread. Before each call, start sets the key, the nonce and the associated data on that handle,
 * so one call leaves nothing behind that the next one relies on.
 */
#include "crypto/aead.hpp"

#include <gcrypt.h>

#include <algorithm>

#include "crypto/gcrypt_init.hpp"
#include "platform/thread_exit.hpp"

namespace glw {

namespace {

// Opened on a thread's first use and closed when the thread ends.
thread_local gcry_cipher_hd_t THREAD_CIPHER = nullptr;

gcry_cipher_hd_t thread_cipher() {
  // A failed open leaves the slot empty, so the next call on this thread tries again.
  if (THREAD_CIPHER == nullptr) {
    init_gcrypt();
    gcry_cipher_hd_t hd = nullptr;
    if (gcry_cipher_open(&hd, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) return nullptr;
    THREAD_CIPHER = hd;
    at_thread_exit([](void* h) { gcry_cipher_close(static_cast<gcry_cipher_hd_t>(h)); }, hd);
  }
  return THREAD_CIPHER;
}

// Key, nonce and associated data: the common start of sealing and opening.
gcry_cipher_hd_t start(const AeadKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> aad) {
  gcry_cipher_hd_t hd = thread_cipher();
  if (hd == nullptr) return nullptr;
  if (gcry_cipher_setkey(hd, key.data(), key.size()) != 0) return nullptr;
  if (gcry_cipher_setiv(hd, nonce.data(), nonce.size()) != 0) return nullptr;
  if (!aad.empty() && gcry_cipher_authenticate(hd, aad.data(), aad.size()) != 0) return nullptr;
  // Marks the coming encrypt or decrypt as the last one, which libgcrypt's Poly1305 mode needs
  // before the tag can be read or checked.
  if (gcry_cipher_final(hd) != 0) return nullptr;
  return hd;
}

}  // namespace

bool aead_seal(const AeadKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> aad,
               std::span<std::uint8_t> data, std::span<std::uint8_t, AEAD_TAG_LEN> tag) {
  gcry_cipher_hd_t hd = start(key, nonce, aad);
  if (hd == nullptr) return false;
  // A null input with length 0 makes libgcrypt encrypt data in place.
  if (gcry_cipher_encrypt(hd, data.data(), data.size(), nullptr, 0) != 0) return false;
  return gcry_cipher_gettag(hd, tag.data(), tag.size()) == 0;
}

bool aead_open(const AeadKey& key, const AeadNonce& nonce, std::span<const std::uint8_t> aad,
               std::span<std::uint8_t> data, std::span<const std::uint8_t, AEAD_TAG_LEN> tag) {
  gcry_cipher_hd_t hd = start(key, nonce, aad);
  bool ok = hd != nullptr && gcry_cipher_decrypt(hd, data.data(), data.size(), nullptr, 0) == 0 &&
            gcry_cipher_checktag(hd, tag.data(), tag.size()) == 0;
  // After a failed decrypt or tag check the buffer is zeroed, so no unverified plaintext reaches
  // the caller.
  if (!ok) std::fill(data.begin(), data.end(), std::uint8_t{0});
  return ok;
}

}  // namespace glw
