/*
 * Turns an 8-bit BGRA desktop into NV12 two rows at a time, using fixed-point integer arithmetic
 * and blending the pointer into copies of the rows first. prep_fast checks the shapes and sends
 * non-BGRA or rotated desktops to prep_reference; otherwise prep_fast_rows walks every row pair.
 * For each pair, source_row hands back either the desktop row itself or a scratch copy with the
 * pointer blended in. Then the AVX2 loop takes groups of eight chroma pairs, the SSE2 loop takes
 * groups of four from what remains, and convert_scalar finishes the tail, including the repeated
 * last column of an odd width.
 */
#include "host/prep_fast.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
// Only x86-64 builds compile the SSE2 and AVX2 loops; every other target runs convert_scalar
// alone.
#define GLW_PREP_X86 1
#include <immintrin.h>
#endif

#include "host/prep_reference.hpp"

namespace glw {

namespace {

// Luma in 1/32768ths: 219/255 x (0.2126, 0.7152, 0.0722), plus 16 and a half for rounding.
constexpr int LUMA_SHIFT = 15;
// The three weights sum to 28142, which is 219/255 of 32768. Black gives (0 + LUMA_OFFSET) >> 15 =
// 16, and white gives (28142 * 255 + LUMA_OFFSET) >> 15 = 235, the limited-range ends.
constexpr int KY_R = 5983, KY_G = 20127, KY_B = 2032;
constexpr int LUMA_OFFSET = (16 << LUMA_SHIFT) + (1 << (LUMA_SHIFT - 1));
// Chroma in 1/65536ths, applied to the sum of four pixels (hence the quarter in each weight):
// U = 224/255 / 1.8556 x (B - Y'), V = 224/255 / 1.5748 x (R - Y'), plus 128 and a half.
constexpr int CHROMA_SHIFT = 16;
// Each row of weights sums to 0, so any grey block gives exactly CHROMA_OFFSET >> 16 = 128. A pure
// blue block (sb = 1020) gives U = (7196 * 1020 + CHROMA_OFFSET) >> 16 = 240.
constexpr int KU_R = -1649, KU_G = -5547, KU_B = 7196;
constexpr int KV_R = 7196, KV_G = -6536, KV_B = -660;
constexpr int CHROMA_OFFSET = (128 << CHROMA_SHIFT) + (1 << (CHROMA_SHIFT - 1));

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The pixel is in B, G, R, A byte order, so p[2] is red; alpha is ignored.
std::uint8_t luma_px(const std::uint8_t* p) {
  return clamp8((KY_R * p[2] + KY_G * p[1] + KY_B * p[0] + LUMA_OFFSET) >> LUMA_SHIFT);
}

// Sums each channel over the 2 x 2 block (at most 1020) and applies the quarter-weighted
// coefficients, which averages the four pixels without a division.
void chroma_block(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* d,
                  std::uint8_t* out) {
  const int sb = a[0] + b[0] + c[0] + d[0];
  const int sg = a[1] + b[1] + c[1] + d[1];
  const int sr = a[2] + b[2] + c[2] + d[2];
  out[0] = clamp8((KU_R * sr + KU_G * sg + KU_B * sb + CHROMA_OFFSET) >> CHROMA_SHIFT);
  out[1] = clamp8((KV_R * sr + KV_G * sg + KV_B * sb + CHROMA_OFFSET) >> CHROMA_SHIFT);
}

// Chroma pairs [from, to) of one row pair, column by column with the edge repeated.
void convert_scalar(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0, std::uint8_t* y1,
                    std::uint8_t* uv, std::uint32_t width, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t ux = from; ux < to; ++ux) {
    // Clamping to width - 1 repeats the last desktop column for the padding column of an odd
    // width. For width 5 and ux 2, both c0 and c1 are 4.
    const std::uint32_t c0 = std::min(2 * ux, width - 1);
    const std::uint32_t c1 = std::min(2 * ux + 1, width - 1);
    const std::uint8_t* a = r0 + std::size_t{c0} * 4;
    const std::uint8_t* b = r0 + std::size_t{c1} * 4;
    const std::uint8_t* c = r1 + std::size_t{c0} * 4;
    const std::uint8_t* d = r1 + std::size_t{c1} * 4;
    y0[2 * ux] = luma_px(a);
    y0[2 * ux + 1] = luma_px(b);
    y1[2 * ux] = luma_px(c);
    y1[2 * ux + 1] = luma_px(d);
    chroma_block(a, b, c, d, uv + std::size_t{ux} * 2);
  }
}

#if defined(GLW_PREP_X86)

// The weights are laid out as B, G, R, 0 per pixel, so they line up with BGRA bytes widened to 16
// bits. The zero weight drops alpha from the multiply-add.
struct SseConstants {
  __m128i zero = _mm_setzero_si128();
  __m128i ky = _mm_setr_epi16(KY_B, KY_G, KY_R, 0, KY_B, KY_G, KY_R, 0);
  __m128i ku = _mm_setr_epi16(KU_B, KU_G, KU_R, 0, KU_B, KU_G, KU_R, 0);
  __m128i kv = _mm_setr_epi16(KV_B, KV_G, KV_R, 0, KV_B, KV_G, KV_R, 0);
  __m128i luma_offset = _mm_set1_epi32(LUMA_OFFSET);
  __m128i chroma_offset = _mm_set1_epi32(CHROMA_OFFSET);
};

// Adds the two halves of each pixel's pair of products: [a0 a1 a2 a3], [b0 b1 b2 b3] give
// [a0+a1, a2+a3, b0+b1, b2+b3].
inline __m128i pair_sums(__m128i a, __m128i b) {
  // The float shuffles only reinterpret bits; they pick the even and the odd 32-bit lanes of both
  // inputs so that one integer add combines them.
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of four BGRA pixels as 32-bit lanes.
inline __m128i luma4(const SseConstants& k, __m128i px) {
  // The unpacks widen pixels 0 and 1 (lo) and 2 and 3 (hi) to 16 bits. madd gives each pixel two
  // partial sums, B*kb+G*kg and R*kr+A*0, and pair_sums adds them. No clamp is applied here;
  // store8 saturates.
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, k.zero), k.ky);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, k.zero), k.ky);
  return _mm_srai_epi32(_mm_add_epi32(pair_sums(lo, hi), k.luma_offset), LUMA_SHIFT);
}

// U, V, U, V of the two 2 x 2 blocks in four pixels of two rows.
inline __m128i chroma2(const SseConstants& k, __m128i top, __m128i bottom) {
  // Adding the widened top and bottom rows gives vertical sums. Adding each 64-bit half to the
  // swapped one gives the horizontal sum of a pixel pair, so each block holds its four-pixel B, G,
  // R, A totals, at most 1020 and well inside 16 bits.
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(top, k.zero), _mm_unpacklo_epi8(bottom, k.zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(top, k.zero), _mm_unpackhi_epi8(bottom, k.zero));
  const __m128i sum_lo = _mm_add_epi16(lo, _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i sum_hi = _mm_add_epi16(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i blocks = _mm_unpacklo_epi64(sum_lo, sum_hi);
  // pair_sums yields U0, U1, V0, V1; the final shuffle reorders this to U0, V0, U1, V1, the
  // interleaved NV12 order.
  const __m128i uuvv = pair_sums(_mm_madd_epi16(blocks, k.ku), _mm_madd_epi16(blocks, k.kv));
  const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(uuvv, k.chroma_offset), CHROMA_SHIFT);
  return _mm_shuffle_epi32(rounded, _MM_SHUFFLE(3, 1, 2, 0));
}

inline void store8(std::uint8_t* to, __m128i a, __m128i b) {
  // The signed pack to 16 bits followed by the unsigned pack to 8 bits clamps every value to
  // 0..255, as clamp8 does. Only the low 8 bytes are stored.
  const __m128i words = _mm_packs_epi32(a, b);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(words, words));
}

// Chroma pairs [0, returned) of one row pair, eight columns at a time; all columns read are
// inside the desktop.
std::uint32_t convert_sse2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0, std::uint8_t* y1,
                           std::uint8_t* uv, std::uint32_t full_pairs) {
  const SseConstants k;
  std::uint32_t ux = 0;
  // Each step covers four chroma pairs, which is eight pixels or 32 bytes of each row; ux * 8 is
  // the byte offset because one pair spans two 4-byte pixels. Stopping at full_pairs = width / 2
  // keeps every load inside the desktop row.
  for (; ux + 4 <= full_pairs; ux += 4) {
    const std::size_t at = std::size_t{ux} * 8;
    const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + at));
    const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + at + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + at));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + at + 16));
    store8(y0 + 2 * ux, luma4(k, t0), luma4(k, t1));
    store8(y1 + 2 * ux, luma4(k, b0), luma4(k, b1));
    // t0 and b0 yield pairs ux and ux + 1; t1 and b1 yield ux + 2 and ux + 3.
    store8(uv + 2 * ux, chroma2(k, t0, b0), chroma2(k, t1, b1));
  }
  return ux;
}

// The same eight-columns-at-a-time arithmetic on 256-bit vectors, sixteen columns a step. Every
// step below stays within 128-bit lanes except the final reordering of each row of results.
#define GLW_AVX2 __attribute__((target("avx2")))

// The 256-bit float shuffle works within each 128-bit half. Each half therefore gets the same pair
// sums as pair_sums does for 128-bit vectors.
GLW_AVX2 inline __m256i pair_sums_avx2(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a);
  const __m256 fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Because the unpacks also stay within each half, lo holds pixels 0, 1, 4, 5 and hi holds 2, 3, 6,
// 7. The result carries pixels 0-3 in the low half and 4-7 in the high half.
GLW_AVX2 inline __m256i luma8_avx2(__m256i px, __m256i ky, __m256i offset) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), ky);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), ky);
  return _mm256_srai_epi32(_mm256_add_epi32(pair_sums_avx2(lo, hi), offset), LUMA_SHIFT);
}

// The low half yields U, V for blocks 0 and 1 and the high half for blocks 2 and 3, in the same
// order as chroma2.
GLW_AVX2 inline __m256i chroma4_avx2(__m256i top, __m256i bottom, __m256i ku, __m256i kv, __m256i offset) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  const __m256i sum_lo = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i sum_hi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i blocks = _mm256_unpacklo_epi64(sum_lo, sum_hi);
  const __m256i uuvv = pair_sums_avx2(_mm256_madd_epi16(blocks, ku), _mm256_madd_epi16(blocks, kv));
  const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(uuvv, offset), CHROMA_SHIFT);
  return _mm256_shuffle_epi32(rounded, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen results from two vectors whose lanes hold results 0-3 | 4-7 and 8-11 | 12-15.
GLW_AVX2 inline void store16_avx2(std::uint8_t* to, __m256i a, __m256i b) {
  // After the 32-to-16-bit pack, the 64-bit quarters hold a0-3, b0-3, a4-7, b4-7. The permute
  // moves them to a0-3, a4-7, b0-3, b4-7 so the byte pack writes results 0-15 in order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
}

GLW_AVX2 std::uint32_t convert_avx2(const std::uint8_t* r0, const std::uint8_t* r1, std::uint8_t* y0,
                                    std::uint8_t* y1, std::uint8_t* uv, std::uint32_t full_pairs) {
  const __m256i ky = _mm256_setr_epi16(KY_B, KY_G, KY_R, 0, KY_B, KY_G, KY_R, 0, KY_B, KY_G, KY_R, 0, KY_B, KY_G,
                                       KY_R, 0);
  const __m256i ku = _mm256_setr_epi16(KU_B, KU_G, KU_R, 0, KU_B, KU_G, KU_R, 0, KU_B, KU_G, KU_R, 0, KU_B, KU_G,
                                       KU_R, 0);
  const __m256i kv = _mm256_setr_epi16(KV_B, KV_G, KV_R, 0, KV_B, KV_G, KV_R, 0, KV_B, KV_G, KV_R, 0, KV_B, KV_G,
                                       KV_R, 0);
  const __m256i luma_offset = _mm256_set1_epi32(LUMA_OFFSET);
  const __m256i chroma_offset = _mm256_set1_epi32(CHROMA_OFFSET);
  std::uint32_t ux = 0;
  // Each step covers eight chroma pairs, which is sixteen pixels or 64 bytes of each row, read as
  // two 32-byte loads per row.
  for (; ux + 8 <= full_pairs; ux += 8) {
    const std::size_t at = std::size_t{ux} * 8;
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + at));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + at + 32));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + at));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + at + 32));
    store16_avx2(y0 + 2 * ux, luma8_avx2(t0, ky, luma_offset), luma8_avx2(t1, ky, luma_offset));
    store16_avx2(y1 + 2 * ux, luma8_avx2(b0, ky, luma_offset), luma8_avx2(b1, ky, luma_offset));
    // Each chroma4_avx2 call yields four U, V pairs, so the 16 bytes stored are pairs ux to ux +
    // 7.
    store16_avx2(uv + 2 * ux, chroma4_avx2(t0, b0, ku, kv, chroma_offset), chroma4_avx2(t1, b1, ku, kv, chroma_offset));
  }
  return ux;
}

#endif

// The pointer over one desktop row, in 8 bits: blended, then inverted where the inverting plane
// is more than half opaque.
void blend_cursor_row(std::uint8_t* row, std::uint32_t width, std::uint32_t y, const CursorPlanes& cursor,
                      const PointerState& pointer) {
  // The 64-bit arithmetic lets the pointer hang off the top or left edge (negative x or y) without
  // wrapping. The row is skipped when it misses the shape.
  const std::int64_t cy = std::int64_t{y} - pointer.y;
  if (cy < 0 || cy >= cursor.height) return;
  // This clips the shape's columns to the desktop: [max(0, x), min(width, x + cursor width)).
  const std::int64_t from = std::max<std::int64_t>(0, pointer.x);
  const std::int64_t to = std::min<std::int64_t>(width, std::int64_t{pointer.x} + cursor.width);
  for (std::int64_t x = from; x < to; ++x) {
    const auto cx = static_cast<std::uint32_t>(x - pointer.x);
    const std::uint8_t* b = cursor.blend_at(cx, static_cast<std::uint32_t>(cy));  // R, G, B, A
    const std::uint8_t* inv = cursor.invert_at(cx, static_cast<std::uint32_t>(cy));
    std::uint8_t* p = row + x * 4;  // B, G, R, A
    const int keep = 255 - b[3];
    for (int i = 0; i < 3; ++i) {
      const int channel = 2 - i;  // plane R, G, B onto desktop B, G, R
      // The plane colour is already premultiplied, so only the desktop is scaled by 255 - alpha.
      // For example, desktop 200 under alpha 128 and colour 64 gives (200 * 127 + 127) / 255 =
      // 100, then 164.
      const int blended = (p[channel] * keep + 127) / 255 + b[i];
      p[channel] = clamp8(blended);
      // The threshold of 128 matches prep_reference's test of alpha / 255 > 0.5. The XOR runs
      // after the blend, as it does there.
      if (inv[3] >= 128) p[channel] = static_cast<std::uint8_t>(p[channel] ^ inv[i]);
    }
  }
}

// The returned pointer is the desktop row itself when the pointer does not touch row y; otherwise
// it is `scratch`, which holds a blended copy of the row's first width pixels. Each of the two
// rows of a pair needs its own scratch buffer, because both must stay valid together.
const std::uint8_t* source_row(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
                               const PointerState& pointer, std::uint32_t y, std::vector<std::uint8_t>& scratch) {
  const std::uint8_t* row = image.data + std::size_t{y} * image.stride;
  if (cursor == nullptr || !pointer.visible || cursor->width == 0 || cursor->height == 0) return row;
  const std::int64_t cy = std::int64_t{y} - pointer.y;
  if (cy < 0 || cy >= cursor->height) return row;
  const std::size_t bytes = std::size_t{settings.width} * 4;
  // The buffer only ever grows, so once the width is steady no frame allocates.
  if (scratch.size() < bytes) scratch.resize(bytes);
  std::memcpy(scratch.data(), row, bytes);
  blend_cursor_row(scratch.data(), settings.width, y, *cursor, pointer);
  return scratch.data();
}

}  // namespace

bool prep_kernel_available(PrepKernel kernel) {
  switch (kernel) {
    case PrepKernel::Scalar: return true;
#if defined(GLW_PREP_X86)
    case PrepKernel::Sse2: return true;
    // SSE2 is part of every x86-64 processor, but AVX2 must be asked of the running CPU.
    case PrepKernel::Avx2: return __builtin_cpu_supports("avx2") != 0;
#else
    default: return false;
#endif
  }
  // This line is reached only for a value outside the enum's three members.
  return false;
}

PrepKernel best_prep_kernel() {
  // The static is initialised once, on first use and thread-safely, so the CPU query is not
  // repeated.
  static const PrepKernel best = prep_kernel_available(PrepKernel::Avx2)   ? PrepKernel::Avx2
                                 : prep_kernel_available(PrepKernel::Sse2) ? PrepKernel::Sse2
                                                                           : PrepKernel::Scalar;
  return best;
}

void prep_fast_rows(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
                    const PointerState& pointer, const Nv12Target& target, PrepScratch& scratch,
                    std::uint32_t first_pair, std::uint32_t end_pair) {
  const std::uint32_t w = settings.width;
  const std::uint32_t h = settings.height;
  const std::uint32_t full_pairs = w / 2;
  const std::uint32_t all_pairs = target.width / 2;
  // Only end_pair is clamped to the target's pair rows; a first_pair at or past it leaves the loop
  // empty.
  end_pair = std::min(end_pair, target.height / 2);
  for (std::uint32_t uy = first_pair; uy < end_pair; ++uy) {
    // For an odd height the last pair repeats the last desktop row. With h = 5 and uy = 2, both
    // top and bottom are 4.
    const std::uint32_t top = std::min(2 * uy, h - 1);
    const std::uint32_t bottom = std::min(2 * uy + 1, h - 1);
    const std::uint8_t* r0 = source_row(image, settings, cursor, pointer, top, scratch.rows[0]);
    const std::uint8_t* r1 = source_row(image, settings, cursor, pointer, bottom, scratch.rows[1]);
    std::uint8_t* y0 = target.luma + std::size_t{2 * uy} * target.luma_stride;
    std::uint8_t* y1 = y0 + target.luma_stride;
    std::uint8_t* uv = target.chroma + std::size_t{uy} * target.chroma_stride;
    std::uint32_t done = 0;
#if defined(GLW_PREP_X86)
    // AVX2 covers whole groups of eight pairs. The SSE2 loop runs for both SIMD kernels and takes
    // groups of four from what remains, with every pointer advanced past the `done` pairs: 8
    // source bytes, 2 luma bytes and 2 chroma bytes per pair.
    if (scratch.kernel == PrepKernel::Avx2) done = convert_avx2(r0, r1, y0, y1, uv, full_pairs);
    if (scratch.kernel != PrepKernel::Scalar) {
      done += convert_sse2(r0 + std::size_t{done} * 8, r1 + std::size_t{done} * 8, y0 + 2 * done, y1 + 2 * done,
                           uv + 2 * done, full_pairs - done);
    }
#endif
    // The scalar loop indexes with absolute ux, so it gets the unadvanced pointers. With a width
    // of 1367, AVX2 does pairs 0-679, SSE2 none (three are left), and the scalar loop does pairs
    // 680-683, the last one repeating column 1366.
    convert_scalar(r0, r1, y0, y1, uv, w, done, all_pairs);
  }
}

bool prep_fast(const DesktopImage& image, const PrepSettings& settings, const CursorPlanes* cursor,
               const PointerState& pointer, const Nv12Target& target, PrepScratch& scratch) {
  if (!prep_shapes_match(image, settings, target)) return false;
  // Other formats and rotations still return the reference's result; its shape check has already
  // passed.
  if (image.format != DesktopFormat::Bgra8 || settings.rotation != 0) {
    return prep_reference(image, settings, cursor, pointer, target);
  }
  prep_fast_rows(image, settings, cursor, pointer, target, scratch, 0, target.height / 2);
  return true;
}

}  // namespace glw
