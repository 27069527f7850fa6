#pragma once
// A picture in NV12 held in memory: a full-size luma plane and a half-size plane of
// interleaved U, V pairs, rows tightly packed. The Linux encoder's inputs and the Linux plane
// slots are made of these; the conversions to and from three separate planes live here too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_array.hpp"

namespace glw {

struct Nv12Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ByteArray luma;    // width x height
  ByteArray chroma;  // chroma_width() pairs per row, chroma_height() rows

  // A zeroed picture of `w` x `h`; nothing when the memory is not there.
  static std::optional<Nv12Picture> allocate(std::uint32_t w, std::uint32_t h);

  // Chroma samples per row and rows (odd sizes round up, as 4:2:0 does).
  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  std::size_t luma_stride() const { return width; }
  std::size_t chroma_stride() const { return std::size_t{chroma_width()} * 2; }

  // Every sample of one colour (limited-range Y, U, V).
  void fill(std::uint8_t y, std::uint8_t u, std::uint8_t v);
};

// One plane of a picture somewhere else (a codec's buffer): its first row and the distance
// between rows in bytes.
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
};
struct MutablePlaneView {
  std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
};

// Splits interleaved U, V rows into two planes of `width` x `height` samples each.
void split_chroma(const std::uint8_t* interleaved, std::size_t interleaved_stride, MutablePlaneView u,
                  MutablePlaneView v, std::uint32_t width, std::uint32_t height);
// Interleaves two planes of `width` x `height` samples into U, V rows.
void join_chroma(PlaneView u, PlaneView v, std::uint8_t* interleaved, std::size_t interleaved_stride,
                 std::uint32_t width, std::uint32_t height);
// Copies `height` rows of `width` bytes between strided planes.
void copy_plane(PlaneView from, std::uint8_t* to, std::size_t to_stride, std::uint32_t width, std::uint32_t height);

}  // namespace glw
