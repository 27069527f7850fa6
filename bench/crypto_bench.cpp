// Sealing and opening one full datagram (1200-byte inner, 1232-byte viewer form): our libgcrypt
// path side by side with OpenSSL 3's EVP ChaCha20-Poly1305 doing the same work.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/seal.hpp"
#include "proto/datagram.hpp"

namespace glw {
namespace {

// The plaintext length every benchmark here seals. The file's header gives it as 1200 bytes, and
// the viewer form adds header and tag to reach 1232.
constexpr std::size_t INNER = MAX_PLAIN_DATAGRAM;

// Writes the repeating byte pattern 0, 1, …, 255, 0, … into the INNER bytes that start at offset
// header. The buffer must therefore hold header + INNER bytes; every caller passes a
// MAX_SEALED_DATAGRAM buffer.
void fill_inner(std::vector<std::uint8_t>& buf, std::size_t header) {
  for (std::size_t i = 0; i < INNER; ++i) buf[header + i] = static_cast<std::uint8_t>(i);
}

void BM_glw_seal_open(benchmark::State& state) {
  const RoomKeys keys = derive_room_keys(ShareToken{{1, 2, 3, 4}});
  ViewerKey viewer = derive_viewer_key_for(keys.token, 42);
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  for (auto _ : state) {
    // The plaintext is rewritten before every seal, because sealing turns buf's plaintext into
    // ciphertext in place.
    fill_inner(buf, SEALED_VIEWER_HEADER);
    auto len = seal_viewer_datagram(viewer, INNER, buf);
    // The header is parsed back out of the sealed bytes as a receiver would, with the byte at
    // offset 3 as the first argument. len and header are dereferenced without a check; only the
    // open result is checked, and a failed open aborts the run.
    auto header = read_sealed_header(buf[3], std::span(buf).first(*len));
    auto inner = open_datagram(viewer.key(), *header, std::span(buf).first(*len));
    if (!inner) std::abort();
    benchmark::DoNotOptimize(inner->data());
  }
  // Counted per iteration: the whole sealed datagram, once, although it is both sealed and opened.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAX_SEALED_DATAGRAM));
}
BENCHMARK(BM_glw_seal_open);

void BM_glw_seal(benchmark::State& state) {
  // Keys are derived once, outside the timed loop, so only sealing is measured.
  const RoomKeys keys = derive_room_keys(ShareToken{{1, 2, 3, 4}});
  HostSealer sealer(HOST_SELECTOR_SENDER);
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  fill_inner(buf, SEALED_HOST_HEADER);
  for (auto _ : state) {
    // Sealing again over the ciphertext costs the same and keeps the loop free of copies.
    auto len = sealer.seal(keys.host_key, INNER, buf);
    benchmark::DoNotOptimize(len);
  }
  // Each seal counts INNER + 28 bytes here, while the OpenSSL seal below counts INNER + 32.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (INNER + 28)));
}
BENCHMARK(BM_glw_seal);

// Each context is bound to ChaCha20-Poly1305 once, with no key or nonce, so each call only has to
// set the key and nonce. Sealing and opening use separate contexts.
struct OpenSsl {
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  OpenSsl() {
    EVP_EncryptInit_ex(seal, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
    EVP_DecryptInit_ex(open, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);
  }
  ~OpenSsl() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
  }
};

// The same layout as our viewer form: 16-byte header as associated data, nonce from the counter.
std::size_t openssl_seal(OpenSsl& ctx, const AeadKey& key, std::uint32_t counter, std::vector<std::uint8_t>& buf) {
  // The counter goes into header bytes 12 to 15 in host byte order and into the first 4 of the 12
  // nonce bytes; the other 8 nonce bytes stay zero. For example, counter 1 on a little-endian
  // machine gives the nonce 01 00 00 00 followed by eight zero bytes.
  std::memcpy(buf.data() + 12, &counter, 4);
  std::array<std::uint8_t, 12> nonce{};
  std::memcpy(nonce.data(), &counter, 4);
  int outl = 0;
  // A null cipher keeps the one set in the constructor; only the key and nonce change.
  EVP_EncryptInit_ex(ctx.seal, nullptr, nullptr, key.data(), nonce.data());
  // A null output pointer makes these 16 header bytes associated data: they are authenticated but
  // not encrypted.
  EVP_EncryptUpdate(ctx.seal, nullptr, &outl, buf.data(), 16);
  EVP_EncryptUpdate(ctx.seal, buf.data() + 16, &outl, buf.data() + 16, static_cast<int>(INNER));
  // The tag is written right after the ciphertext, so the sealed form is the 16-byte header, then
  // INNER bytes, then the 16-byte tag.
  EVP_EncryptFinal_ex(ctx.seal, buf.data() + 16 + INNER, &outl);
  EVP_CIPHER_CTX_ctrl(ctx.seal, EVP_CTRL_AEAD_GET_TAG, 16, buf.data() + 16 + INNER);
  return 16 + INNER + 16;
}

bool openssl_open(OpenSsl& ctx, const AeadKey& key, std::vector<std::uint8_t>& buf) {
  std::array<std::uint8_t, 12> nonce{};
  // The nonce is rebuilt from header bytes 12 to 15, so the sealed buffer and the key are all that
  // opening needs.
  std::memcpy(nonce.data(), buf.data() + 12, 4);
  int outl = 0;
  EVP_DecryptInit_ex(ctx.open, nullptr, nullptr, key.data(), nonce.data());
  EVP_DecryptUpdate(ctx.open, nullptr, &outl, buf.data(), 16);
  EVP_DecryptUpdate(ctx.open, buf.data() + 16, &outl, buf.data() + 16, static_cast<int>(INNER));
  // The expected tag must be set before the final call; that call returns 1 only when the tag
  // verifies.
  EVP_CIPHER_CTX_ctrl(ctx.open, EVP_CTRL_AEAD_SET_TAG, 16, buf.data() + 16 + INNER);
  return EVP_DecryptFinal_ex(ctx.open, buf.data() + 16 + INNER, &outl) == 1;
}

void BM_openssl_seal_open(benchmark::State& state) {
  OpenSsl ctx;
  const AeadKey key = derive_room_keys(ShareToken{{1, 2, 3, 4}}).host_key;
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  // The counter advances on every iteration, so no nonce repeats under the key until 2^32 seals.
  std::uint32_t counter = 0;
  for (auto _ : state) {
    fill_inner(buf, SEALED_VIEWER_HEADER);
    openssl_seal(ctx, key, counter++, buf);
    if (!openssl_open(ctx, key, buf)) std::abort();
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MAX_SEALED_DATAGRAM));
}
BENCHMARK(BM_openssl_seal_open);

void BM_openssl_seal(benchmark::State& state) {
  OpenSsl ctx;
  const AeadKey key = derive_room_keys(ShareToken{{1, 2, 3, 4}}).host_key;
  std::vector<std::uint8_t> buf(MAX_SEALED_DATAGRAM);
  fill_inner(buf, SEALED_VIEWER_HEADER);
  std::uint32_t counter = 0;
  // Unlike the seal-and-open loop, the buffer is not refilled: each seal encrypts the previous
  // ciphertext again.
  for (auto _ : state) benchmark::DoNotOptimize(openssl_seal(ctx, key, counter++, buf));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (INNER + 32)));
}
BENCHMARK(BM_openssl_seal);

}  // namespace
}  // namespace glw

BENCHMARK_MAIN();
