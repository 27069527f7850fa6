// The cipher and key-derivation wrappers against the RFC vectors, and the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "crypto/aead.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/hex.hpp"
#include "platform/random.hpp"
#include "platform/thread_exit.hpp"

namespace glw {
namespace {

using test::byte_range;
using test::from_hex;
using test::to_hex;

// prk and okm hold the expected values as lowercase hex, the form to_hex writes.
struct HkdfVector {
  const char* name;
  std::vector<std::uint8_t> ikm, salt, info;
  std::size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869, A.1 to A.3 (SHA-256).
TEST(Hkdf, Rfc5869Vectors) {
  // A.1 uses 22 bytes of 0x0b, a 13-byte salt 0x00..0x0c, 10 info bytes 0xf0..0xf9 and 42 output
  // bytes. A.2 uses 80-byte inputs and 82 output bytes. A.3 has an empty salt and info.
  const HkdfVector vectors[] = {
      {"A.1", std::vector<std::uint8_t>(22, 0x0b), byte_range(0x00, 0x0d), byte_range(0xf0, 0xfa), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", byte_range(0x00, 0x50), byte_range(0x60, 0xb0), byte_range(0xb0, 0x100), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
       "da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3", std::vector<std::uint8_t>(22, 0x0b), {}, {}, 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const Prk prk = hkdf_extract(v.salt, v.ikm);
    EXPECT_EQ(to_hex(prk), v.prk);
    std::vector<std::uint8_t> okm(v.length);
    ASSERT_TRUE(hkdf_expand(prk, v.info, okm));
    EXPECT_EQ(to_hex(okm), v.okm);
  }
}

// One byte past the limit must be refused before anything is written, so the 0xAA fill survives.
// Exactly the limit must still expand.
TEST(Hkdf, ExpandLimit) {
  const Prk prk{};
  std::vector<std::uint8_t> out(HKDF_MAX_OUTPUT + 1, 0xAA);
  EXPECT_FALSE(hkdf_expand(prk, {}, out));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0xAA; }));
  out.resize(HKDF_MAX_OUTPUT);
  EXPECT_TRUE(hkdf_expand(prk, {}, out));
}

// RFC 8439, 2.8.2.
struct AeadFixture : ::testing::Test {
  AeadKey key{};
  AeadNonce nonce{};
  // This fixture holds the RFC 8439 section 2.8.2 inputs: 12 AAD bytes, with the key and nonce
  // filled in SetUp.
  std::vector<std::uint8_t> aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const char* cipher_hex =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116";
  const char* tag_hex = "1ae10b594f09e26a7e902ecbd0600691";

  void SetUp() override {
    // The key is the 32 bytes 0x80..0x9f. Both key and nonce are fixed arrays, so they are filled
    // by copying.
    const auto k = byte_range(0x80, 0xa0);
    std::copy(k.begin(), k.end(), key.begin());
    const auto n = from_hex("070000004041424344454647");
    std::copy(n.begin(), n.end(), nonce.begin());
  }
  std::vector<std::uint8_t> plain_bytes() const { return {plain.begin(), plain.end()}; }
};

// aead_seal encrypts data in place and writes the 16-byte tag separately, so both are compared
// with the RFC.
TEST_F(AeadFixture, SealsTheRfcVectorInPlace) {
  auto data = plain_bytes();
  std::array<std::uint8_t, AEAD_TAG_LEN> tag{};
  // Twice on the same thread's handle: the second use must not inherit the first's state.
  for (int round = 0; round < 2; ++round) {
    data = plain_bytes();
    ASSERT_TRUE(aead_seal(key, nonce, aad, data, tag));
    EXPECT_EQ(to_hex(data), cipher_hex);
    EXPECT_EQ(to_hex(tag), tag_hex);
  }
}

TEST_F(AeadFixture, OpensTheRfcVectorAndRefusesAnyChange) {
  const auto cipher = from_hex(cipher_hex);
  const auto tag_bytes = from_hex(tag_hex);
  std::array<std::uint8_t, AEAD_TAG_LEN> tag{};
  std::copy(tag_bytes.begin(), tag_bytes.end(), tag.begin());

  auto data = cipher;
  ASSERT_TRUE(aead_open(key, nonce, aad, data, tag));
  EXPECT_EQ(std::string(data.begin(), data.end()), plain);

  data = cipher;
  // Flipping one ciphertext bit must make the tag check fail.
  data[57] ^= 0x01;
  EXPECT_FALSE(aead_open(key, nonce, aad, data, tag));
  // A failed open zeroes the buffer instead of leaving decrypted bytes that were never
  // authenticated.
  EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](auto b) { return b == 0; })) << "no unverified plaintext left";

  auto other_aad = aad;
  // A changed AAD byte must fail even though the ciphertext and tag are untouched.
  other_aad[0] ^= 0x80;
  data = cipher;
  EXPECT_FALSE(aead_open(key, nonce, other_aad, data, tag));

  auto other_tag = tag;
  // The same applies to a single bit changed in the last tag byte.
  other_tag[15] ^= 0x01;
  data = cipher;
  EXPECT_FALSE(aead_open(key, nonce, aad, data, other_tag));

  // A failed open leaves the handle usable for the next datagram.
  data = cipher;
  EXPECT_TRUE(aead_open(key, nonce, aad, data, tag));
}

// Four threads each seal the vector 200 times. Each thread writes only its own ok slot, and the
// joins come before the slots are read.
TEST_F(AeadFixture, EachThreadHasItsOwnHandle) {
  std::vector<std::thread> threads;
  std::array<bool, 4> ok{};
  for (std::size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      for (int i = 0; i < 200; ++i) {
        auto data = plain_bytes();
        std::array<std::uint8_t, AEAD_TAG_LEN> tag{};
        // The && short-circuits, so after the first wrong result all stays false and later seals
        // are skipped.
        all = all && aead_seal(key, nonce, aad, data, tag) && to_hex(data) == cipher_hex && to_hex(tag) == tag_hex;
      }
      ok[t] = all;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(std::all_of(ok.begin(), ok.end(), [](bool b) { return b; }));
}

TEST(Random, FillsBuffersOfEverySize) {
  // Size 0 checks that an empty buffer is accepted. 70000 checks a buffer larger than 64 KiB.
  for (std::size_t size : {0u, 1u, 8u, 12u, 16u, 1000u, 70000u}) {
    std::vector<std::uint8_t> a(size), b(size);
    ASSERT_TRUE(fill_random(a).has_value());
    ASSERT_TRUE(fill_random(b).has_value());
    // Buffers shorter than 8 bytes are not compared, since two random draws that small could match
    // by chance.
    if (size >= 8) {
      EXPECT_NE(a, b) << size;
    }
  }
}

// Callbacks run only after the thread body has returned, and in reverse order of registration.
TEST(ThreadExit, RunsCallbacksWhenTheThreadEndsLastFirst) {
  std::vector<int> order;
  std::thread([&] {
    at_thread_exit([](void* p) { static_cast<std::vector<int>*>(p)->push_back(1); }, &order);
    at_thread_exit([](void* p) { static_cast<std::vector<int>*>(p)->push_back(2); }, &order);
    order.push_back(0);
  }).join();
  // 0 comes from the body, then 2 and 1 from the callbacks, last registered first.
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
}

}  // namespace
}  // namespace glw
