#pragma once
// A minimal PNG encoder: 8-bit RGBA, no filtering, zlib data in stored deflate blocks.
// Large files, but valid, and no compression library is needed.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "platform/read_back.hpp"

namespace glw {

// A chunk's data length must stay below 2^31 (PNG's limit).
inline constexpr std::uint64_t PNG_MAX_CHUNK = 0x7FFFFFFFu;

// Writes a BGRA read-back as an opaque RGBA PNG, creating or truncating the file.
IoResult<void> write_png(const ReadBack& read_back, const std::filesystem::path& path);
// The PNG file of width x height RGBA pixels. Refuses an empty picture, input shorter than
// width x height x 4 bytes and a picture whose data would not fit in one chunk.
IoResult<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba);
// Appends one chunk: length, type, data, CRC-32 over type and data.
IoResult<void> write_png_chunk(std::vector<std::uint8_t>& file, std::string_view type,
                               std::span<const std::uint8_t> data);

std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

}  // namespace glw
