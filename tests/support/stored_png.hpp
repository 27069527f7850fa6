/*
 * Loads the whole file, walks its chunks and joins every IDAT payload into one zlib stream, then
 * unwraps that stream's stored deflate blocks into raw scanlines and strips each line's filter
 * byte, leaving width × height × 4 RGBA bytes. Any layout it does not expect returns nullopt,
 * never a partial picture.
 */
#pragma once
// Reads the PNGs the program writes (8-bit RGBA, stored deflate blocks, no filters) back into
// pixels, so tests can check snapshots without an image library. Anything else is refused.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace glw::test {

struct StoredPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

inline std::optional<StoredPng> read_stored_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) | (std::uint32_t{file[at + 2]} << 8) |
           file[at + 3];
  };
  if (file.size() < 8 || file[1] != 'P' || file[2] != 'N' || file[3] != 'G') return std::nullopt;
  StoredPng png;
  std::vector<std::uint8_t> zlib;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 + length;
  // the first 8 bytes are the signature.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(at);
    if (at + 12 + length > file.size()) return std::nullopt;
    const char* type = reinterpret_cast<const char*>(&file[at + 4]);
    if (std::memcmp(type, "IHDR", 4) == 0) {
      png.width = be32(at + 8);
      png.height = be32(at + 12);
      // Byte 16 is the bit depth and byte 17 the colour type; only 8 and 6 (RGBA) pass.
      if (file[at + 16] != 8 || file[at + 17] != 6) return std::nullopt;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      zlib.insert(zlib.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    }
    at += 12 + length;
  }
  std::vector<std::uint8_t> raw;
  // Skips the two-byte zlib header. Each stored block is one header byte, then LEN and its
  // complement NLEN of two bytes each, so 5 bytes come before the data; LEN bytes 0x10 0x02 give
  // 528.
  std::size_t at = 2;
  while (at + 5 <= zlib.size()) {
    const bool last = (zlib[at] & 1) != 0;
    if ((zlib[at] & 6) != 0) return std::nullopt;  // only stored blocks
    const std::size_t len = zlib[at + 1] | (zlib[at + 2] << 8);
    at += 5;
    if (at + len > zlib.size()) return std::nullopt;
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at), zlib.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    if (last) break;
  }
  const std::size_t row = std::size_t{png.width} * 4;
  // Each row is led by its filter byte, so a 2×3 picture needs (8 + 1) × 3 = 27 bytes.
  if (raw.size() != (row + 1) * png.height) return std::nullopt;
  for (std::uint32_t y = 0; y < png.height; ++y) {
    if (raw[y * (row + 1)] != 0) return std::nullopt;
    const auto begin = raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1) + 1);
    png.rgba.insert(png.rgba.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
  }
  return png;
}

}  // namespace glw::test
