/*
 * Allocates and fills NV12 pictures and moves chroma between interleaved pairs and separate U and
 * V planes, with SSE2 inner loops where the compiler offers them and a scalar tail for the rest of
 * each row. copy_plane copies a plane in one block when both strides equal the width, row by row
 * otherwise.
 */
#include "platform/nv12_picture.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glw {

std::optional<Nv12Picture> Nv12Picture::allocate(std::uint32_t w, std::uint32_t h) {
  Nv12Picture picture;
  picture.width = w;
  picture.height = h;
  auto luma = ByteArray::allocate(std::size_t{w} * h);
  // Two bytes per chroma pair: for 5 x 3 the luma plane is 15 bytes and the chroma plane 3 * 2 * 2
  // = 12.
  auto chroma = ByteArray::allocate(std::size_t{picture.chroma_width()} * 2 * picture.chroma_height());
  if (!luma || !chroma) return std::nullopt;
  picture.luma = std::move(*luma);
  picture.chroma = std::move(*chroma);
  return picture;
}

void Nv12Picture::fill(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  std::fill(luma.begin(), luma.end(), y);
  // Writes pairs only while both bytes fit, so an odd-length buffer would keep its last byte
  // unchanged.
  for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
    chroma[i] = u;
    chroma[i + 1] = v;
  }
}

// Sixteen pairs at a time with SSE2 (every x86-64 has it); GCC does not vectorise the
// strided loops by itself. The rest of a row goes one pair at a time.
void split_chroma(const std::uint8_t* interleaved, std::size_t interleaved_stride, MutablePlaneView u,
                  MutablePlaneView v, std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* from = interleaved + row * interleaved_stride;
    std::uint8_t* to_u = u.data + row * u.stride;
    std::uint8_t* to_v = v.data + row * v.stride;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    // Masking keeps the even (U) byte of each 16-bit lane and shifting right by 8 the odd (V) one;
    // packus then narrows two sets of eight lanes into 16 bytes without clipping, since each value
    // is at most 255.
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    // Each pass reads 32 interleaved bytes for 16 pairs; width 20 gives one pass, then 4 pairs in
    // the scalar loop.
    for (; x + 16 <= width; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * x + 16));
      const __m128i us = _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes));
      const __m128i vs = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to_u + x), us);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to_v + x), vs);
    }
#endif
    for (; x < width; ++x) {
      to_u[x] = from[2 * x];
      to_v[x] = from[2 * x + 1];
    }
  }
}

void join_chroma(PlaneView u, PlaneView v, std::uint8_t* interleaved, std::size_t interleaved_stride,
                 std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* from_u = u.data + row * u.stride;
    const std::uint8_t* from_v = v.data + row * v.stride;
    std::uint8_t* to = interleaved + row * interleaved_stride;
    std::uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_u + x));
      const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from_v + x));
      // unpacklo interleaves the first eight U and V bytes into the first 16 output bytes, and
      // unpackhi the last eight into the next 16.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * x), _mm_unpacklo_epi8(us, vs));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * x + 16), _mm_unpackhi_epi8(us, vs));
    }
#endif
    for (; x < width; ++x) {
      to[2 * x] = from_u[x];
      to[2 * x + 1] = from_v[x];
    }
  }
}

void copy_plane(PlaneView from, std::uint8_t* to, std::size_t to_stride, std::uint32_t width, std::uint32_t height) {
  // One block only when both strides equal the width, so no row padding lies between rows on
  // either side.
  if (from.stride == static_cast<std::ptrdiff_t>(to_stride) && to_stride == width) {
    std::memcpy(to, from.data, std::size_t{width} * height);
    return;
  }
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(to + row * to_stride, from.data + row * from.stride, width);
  }
}

}  // namespace glw
