/*
 * Computes a DXBC container's checksum by running MD5's compression over every byte after the
 * 20-byte header, then finishing with a container-specific last block instead of MD5's padding.
 * dxbc_checksum reads 64-byte chunks through load and passes each to transform, which updates one
 * four-word state carried from block to block in order. dxbc_valid checks the magic and the size
 * field first, then compares the result word by word with the words stored at offsets 4..19.
 */
#include "base/dxbc_checksum.hpp"

#include <cstring>

namespace glw {
namespace {

using Block = std::array<std::uint32_t, 16>;

// Called only with the amounts in S, which all lie from 4 to 23, so neither shift reaches 32.
constexpr std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

constexpr std::array<std::uint32_t, 64> K = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Each row covers one round of 16 steps, and the column cycles with the step; step 17, for
// example, uses S[1][1] = 9.
constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One MD5 compression of a 64-byte block.
void transform(std::array<std::uint32_t, 4>& state, const Block& m) {
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each step picks its mixing function and message word by round; in round 1, step 17 reads word
  // (5*17+1) % 16 = 6.
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    const int round = i / 16;
    if (round == 0) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (round == 2) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t next = b + rotl(a + f + K[static_cast<std::size_t>(i)] + m[static_cast<std::size_t>(g)], S[round][i % 4]);
    // Shifts the four registers by one place, so only b holds a newly computed word.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adds this block's result to the incoming state, so the final words depend on every earlier
  // block.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Builds each word little-endian from single bytes, so the result is the same on any host; it
// reads exactly 64 bytes.
Block load(const std::uint8_t* bytes) {
  Block block{};
  for (std::size_t i = 0; i < 16; ++i) {
    block[i] = std::uint32_t{bytes[i * 4]} | (std::uint32_t{bytes[i * 4 + 1]} << 8) |
               (std::uint32_t{bytes[i * 4 + 2]} << 16) | (std::uint32_t{bytes[i * 4 + 3]} << 24);
  }
  return block;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

}  // namespace

std::array<std::uint32_t, 4> dxbc_checksum(std::span<const std::uint8_t> blob) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // A blob too short for the header gets back the untouched starting words; dxbc_valid never gets
  // here with one, since it requires 32 bytes.
  if (blob.size() < 20) return state;
  const std::span<const std::uint8_t> data = blob.subspan(20);
  const auto bits = static_cast<std::uint32_t>(data.size() * 8);
  // Rounds down to a multiple of 64; 100 bytes of data give full = 64 and rest = 36.
  const std::size_t full = data.size() & ~std::size_t{63};
  for (std::size_t at = 0; at < full; at += 64) transform(state, load(data.data() + at));
  const std::size_t rest = data.size() - full;
  std::array<std::uint8_t, 64> last{};
  // With 56 or more bytes left, the 0x80 marker and the bit count cannot share one block, so the
  // count moves into a second block of its own.
  if (rest >= 56) {
    std::memcpy(last.data(), data.data() + full, rest);
    last[rest] = 0x80;
    transform(state, load(last.data()));
    Block tail{};
    tail[0] = bits;
    // For 100 bytes of data, bits = 800 and the last word is (800 >> 2) | 1 = 201.
    tail[15] = (bits >> 2) | 1;
    transform(state, tail);
  } else {
    // Otherwise the bit count opens the block and the leftover bytes follow it; an empty body
    // gives word 0 = 0, byte 4 = 0x80 and word 15 = 1.
    std::memcpy(last.data(), &bits, 4);  // little-endian targets only
    if (rest > 0) std::memcpy(last.data() + 4, data.data() + full, rest);
    last[4 + rest] = 0x80;
    Block block = load(last.data());
    block[15] = (bits >> 2) | 1;
    transform(state, block);
  }
  return state;
}

bool dxbc_valid(std::span<const std::uint8_t> blob) {
  // Requiring 32 bytes keeps the size field read at offset 24 inside the blob.
  if (blob.size() < 32 || std::memcmp(blob.data(), "DXBC", 4) != 0) return false;
  // The stored total size must equal the span's length exactly, so any trailing bytes make the
  // blob invalid.
  if (le32(blob, 24) != blob.size()) return false;
  const auto sum = dxbc_checksum(blob);
  for (std::size_t i = 0; i < 4; ++i) {
    if (le32(blob, 4 + i * 4) != sum[i]) return false;
  }
  return true;
}

}  // namespace glw
