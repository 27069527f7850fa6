// Vector kernels for x86-64, chosen at run time: split-nibble tables with PSHUFB (SSSE3, AVX2,
// AVX-512)
// and, with GFNI, GF2P8AFFINEQB with one 8x8 bit matrix per coefficient. (GF2P8MULB is fixed
// to the polynomial 0x11B and cannot serve this field.) Each kernel carries its instruction set
// as a function attribute, so the rest of the program keeps the baseline ISA.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>

namespace glw::fec_detail {

namespace {

// For each coefficient c: c * x for the 16 low nibbles x, then for the 16 high nibbles x << 4.
struct NibbleTables {
  alignas(64) std::array<std::array<std::uint8_t, 32>, 256> t{};
};
constexpr NibbleTables make_nibble_tables() {
  NibbleTables n;
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned x = 0; x < 16; ++x) {
      n.t[c][x] = GF.mul[c][x];
      n.t[c][16 + x] = GF.mul[c][x << 4];
    }
  }
  return n;
}
constexpr NibbleTables NIBBLES = make_nibble_tables();

// For each coefficient c the bit matrix of x -> c * x as GF2P8AFFINEQB takes it: byte 7 - i
// holds the row of result bit i, whose bit j is bit i of c * 2^j.
struct AffineTables {
  alignas(64) std::array<std::uint64_t, 256> m{};
};
constexpr AffineTables make_affine_tables() {
  AffineTables a;
  for (unsigned c = 0; c < 256; ++c) {
    std::uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t row = 0;
      for (unsigned j = 0; j < 8; ++j) row |= static_cast<std::uint64_t>((GF.mul[c][1u << j] >> i) & 1) << j;
      matrix |= row << (8 * (7 - i));
    }
    a.m[c] = matrix;
  }
  return a;
}
constexpr AffineTables AFFINE = make_affine_tables();

}  // namespace

namespace ssse3 {
#define GLW_TARGET __attribute__((target("ssse3")))
struct Isa {
  using Vec = __m128i;
  struct Src {
    __m128i lo, hi;
  };
  struct Coef {
    __m128i lo, hi;
  };
  static constexpr std::size_t W = 16;
  static constexpr unsigned RUN = 2;
  static constexpr unsigned GROUP = 4;
  GLW_TARGET static Vec zero() { return _mm_setzero_si128(); }
  GLW_TARGET static Vec load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  GLW_TARGET static void store(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  GLW_TARGET static Src prepare(Vec x) {
    const __m128i mask = _mm_set1_epi8(0x0F);
    return {_mm_and_si128(x, mask), _mm_and_si128(_mm_srli_epi16(x, 4), mask)};
  }
  GLW_TARGET static Coef coefficient(std::uint8_t c) {
    const auto* t = reinterpret_cast<const __m128i*>(NIBBLES.t[c].data());
    return {_mm_load_si128(t), _mm_load_si128(t + 1)};
  }
  GLW_TARGET static Vec mul(const Src& x, const Coef& c) {
    return _mm_xor_si128(_mm_shuffle_epi8(c.lo, x.lo), _mm_shuffle_epi8(c.hi, x.hi));
  }
  GLW_TARGET static Vec add(Vec a, Vec b) { return _mm_xor_si128(a, b); }
  GLW_TARGET static Vec add3(Vec a, Vec b, Vec c) { return _mm_xor_si128(a, _mm_xor_si128(b, c)); }
};
#include "proto/fec_dot.inl"
#undef GLW_TARGET
}  // namespace ssse3

// The 32-byte vector steps both AVX2 kernels share.
struct Ymm {
  using Vec = __m256i;
  static constexpr std::size_t W = 32;
  __attribute__((target("avx2"))) static Vec zero() { return _mm256_setzero_si256(); }
  __attribute__((target("avx2"))) static Vec load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static void store(std::uint8_t* p, Vec v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  __attribute__((target("avx2"))) static Vec add(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  __attribute__((target("avx2"))) static Vec add3(Vec a, Vec b, Vec c) {
    return _mm256_xor_si256(a, _mm256_xor_si256(b, c));
  }
};

namespace avx2 {
#define GLW_TARGET __attribute__((target("avx2")))
struct Isa : Ymm {
  struct Src {
    __m256i lo, hi;
  };
  struct Coef {
    __m256i lo, hi;
  };
  static constexpr unsigned RUN = 1;
  static constexpr unsigned GROUP = 6;
  GLW_TARGET static Src prepare(Vec x) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    return {_mm256_and_si256(x, mask), _mm256_and_si256(_mm256_srli_epi16(x, 4), mask)};
  }
  GLW_TARGET static Coef coefficient(std::uint8_t c) {
    const auto* t = reinterpret_cast<const __m128i*>(NIBBLES.t[c].data());
    return {_mm256_broadcastsi128_si256(_mm_load_si128(t)), _mm256_broadcastsi128_si256(_mm_load_si128(t + 1))};
  }
  GLW_TARGET static Vec mul(const Src& x, const Coef& c) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(c.lo, x.lo), _mm256_shuffle_epi8(c.hi, x.hi));
  }
};
#include "proto/fec_dot.inl"
#undef GLW_TARGET
}  // namespace avx2

namespace gfni_avx2 {
#define GLW_TARGET __attribute__((target("avx2,gfni")))
struct Isa : Ymm {
  using Src = __m256i;
  using Coef = __m256i;
  static constexpr unsigned RUN = 2;
  static constexpr unsigned GROUP = 6;
  GLW_TARGET static Src prepare(Vec x) { return x; }
  GLW_TARGET static Coef coefficient(std::uint8_t c) { return _mm256_set1_epi64x(static_cast<long long>(AFFINE.m[c])); }
  GLW_TARGET static Vec mul(Src x, Coef c) { return _mm256_gf2p8affine_epi64_epi8(x, c, 0); }
};
#include "proto/fec_dot.inl"
#undef GLW_TARGET
}  // namespace gfni_avx2

// The 64-byte vector steps both AVX-512 kernels share; one instruction adds three vectors.
struct Zmm {
  using Vec = __m512i;
  static constexpr std::size_t W = 64;
  __attribute__((target("avx512f"))) static Vec zero() { return _mm512_setzero_si512(); }
  __attribute__((target("avx512f"))) static Vec load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  __attribute__((target("avx512f"))) static void store(std::uint8_t* p, Vec v) { _mm512_storeu_si512(p, v); }
  __attribute__((target("avx512f"))) static Vec add(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  __attribute__((target("avx512f"))) static Vec add3(Vec a, Vec b, Vec c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
};

namespace avx512 {
#define GLW_TARGET __attribute__((target("avx512f,avx512bw")))
struct Isa : Zmm {
  struct Src {
    __m512i lo, hi;
  };
  struct Coef {
    __m512i lo, hi;
  };
  static constexpr unsigned RUN = 1;
  static constexpr unsigned GROUP = 8;
  GLW_TARGET static Src prepare(Vec x) {
    const __m512i mask = _mm512_set1_epi8(0x0F);
    return {_mm512_and_si512(x, mask), _mm512_and_si512(_mm512_srli_epi16(x, 4), mask)};
  }
  // The zero-masked broadcast: the plain one trips GCC 12's uninitialised-value warning.
  GLW_TARGET static Coef coefficient(std::uint8_t c) {
    const auto* t = reinterpret_cast<const __m128i*>(NIBBLES.t[c].data());
    constexpr __mmask16 ALL = 0xFFFF;
    return {_mm512_maskz_broadcast_i32x4(ALL, _mm_load_si128(t)), _mm512_maskz_broadcast_i32x4(ALL, _mm_load_si128(t + 1))};
  }
  GLW_TARGET static Vec mul(const Src& x, const Coef& c) {
    return _mm512_xor_si512(_mm512_shuffle_epi8(c.lo, x.lo), _mm512_shuffle_epi8(c.hi, x.hi));
  }
  GLW_TARGET static Vec mul_add(Vec acc, const Src& x, const Coef& c) {
    return add3(acc, _mm512_shuffle_epi8(c.lo, x.lo), _mm512_shuffle_epi8(c.hi, x.hi));
  }
  GLW_TARGET static Vec mul_add2(Vec acc, const Src& x, const Coef& a, const Src& y, const Coef& b) {
    return mul_add(mul_add(acc, x, a), y, b);
  }
};
#include "proto/fec_dot.inl"
#undef GLW_TARGET
}  // namespace avx512

namespace gfni_avx512 {
#define GLW_TARGET __attribute__((target("avx512f,avx512bw,gfni")))
struct Isa : Zmm {
  using Src = __m512i;
  using Coef = __m512i;
  static constexpr unsigned RUN = 2;
  static constexpr unsigned GROUP = 8;
  GLW_TARGET static Src prepare(Vec x) { return x; }
  GLW_TARGET static Coef coefficient(std::uint8_t c) { return _mm512_set1_epi64(static_cast<long long>(AFFINE.m[c])); }
  GLW_TARGET static Vec mul(Src x, Coef c) { return _mm512_gf2p8affine_epi64_epi8(x, c, 0); }
};
#include "proto/fec_dot.inl"
#undef GLW_TARGET
}  // namespace gfni_avx512

namespace {

struct Cpu {
  bool ssse3 = false, avx2 = false, gfni = false, avx512 = false;
};

Cpu detect_cpu() {
  Cpu cpu;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return cpu;
  cpu.ssse3 = (c & bit_SSSE3) != 0;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  const bool avx = (c & bit_AVX) != 0;
  std::uint64_t xcr0 = 0;
  if (osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = (static_cast<std::uint64_t>(hi) << 32) | lo;
  }
  // The operating system must save the vector registers: XMM and YMM, plus opmask and ZMM.
  const bool ymm_state = (xcr0 & 0x6) == 0x6;
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) __cpuid_count(7, 0, a7, b7, c7, d7);
  cpu.avx2 = avx && ymm_state && (b7 & bit_AVX2) != 0;
  cpu.gfni = (c7 & bit_GFNI) != 0;
  cpu.avx512 = zmm_state && (b7 & bit_AVX512F) != 0 && (b7 & bit_AVX512BW) != 0;
  return cpu;
}

}  // namespace

std::size_t add_vector_kernels(std::span<FecKernel> out) {
  const Cpu cpu = detect_cpu();
  std::size_t n = 0;
  auto add = [&](FecKernel k) {
    if (n < out.size()) out[n++] = k;
  };
  if (cpu.ssse3) add({"ssse3", ssse3::dot, 32});
  if (cpu.avx2) add({"avx2", avx2::dot, 32});
  if (cpu.avx512) add({"avx512", avx512::dot, 32});
  if (cpu.avx2 && cpu.gfni) add({"gfni-avx2", gfni_avx2::dot, 32});
  if (cpu.avx512 && cpu.gfni) add({"gfni-avx512", gfni_avx512::dot, 32});
  return n;
}

}  // namespace glw::fec_detail

#else

namespace glw::fec_detail {
std::size_t add_vector_kernels(std::span<FecKernel>) { return 0; }
}  // namespace glw::fec_detail

#endif
