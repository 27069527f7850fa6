#pragma once
// Arithmetic in GF(2^8) with the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D) and
// generator 2. Addition is XOR; the tables below are built at compile time.
#include <cstdint>

namespace glw {

// Plain arrays: they keep the compile-time evaluation within every compiler's step limit.
struct GfTables {
  std::uint8_t exp[512]{};  // exp[i] = 2^i, repeated after 255 entries
  std::uint8_t log[256]{};  // log[0] is 0 and never consulted
  std::uint8_t inv[256]{};  // inv[0] is 0 and never consulted
  std::uint8_t mul[256][256]{};  // mul[a][b] = a * b
};

constexpr GfTables make_gf_tables() {
  GfTables t;
  unsigned x = 1;
  for (unsigned i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<std::uint8_t>(x);
    t.log[x] = static_cast<std::uint8_t>(i);
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  for (unsigned i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  for (unsigned a = 1; a < 256; ++a) {
    t.inv[a] = t.exp[255 - t.log[a]];
    const unsigned la = t.log[a];
    std::uint8_t* row = t.mul[a];
    for (unsigned b = 1; b < 256; ++b) row[b] = t.exp[la + t.log[b]];
  }
  return t;
}

inline constexpr GfTables GF = make_gf_tables();

constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) { return GF.mul[a][b]; }
// The inverse of a non-zero element.
constexpr std::uint8_t gf_inv(std::uint8_t x) { return GF.inv[x]; }
// The code's coefficient for shard i (parity) against shard j (data): 1 / (i XOR j); i != j.
constexpr std::uint8_t cauchy_coefficient(unsigned i, unsigned j) {
  return GF.inv[static_cast<std::uint8_t>(i ^ j)];
}

}  // namespace glw
