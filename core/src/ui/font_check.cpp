/*
 * Checks that a font file, or one face of a font collection, is structurally sound before use. The
 * face's table directory must lie inside the data, every table must fit, the tables needed for
 * drawing must be present, and stb_truetype must accept the face. Every read is preceded by a has
 * check, so truncated or damaged data gives false instead of a read past the end.
 */
#include "ui/font_check.hpp"

#include <cstring>
#include <optional>

// A private copy of stb_truetype (ImGui keeps its own static one).
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#if !defined(__clang__)  // a GCC-only warning; clang rejects the unknown name
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <imstb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace glw {
namespace {

// Big-endian reads, the byte order font files store numbers in; callers check the range first.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// True when length bytes from at lie within b. Comparing against size minus at cannot overflow,
// unlike at + length.
bool has(std::span<const std::uint8_t> b, std::size_t at, std::size_t length) {
  return at <= b.size() && length <= b.size() - at;
}

// The offset of the face's table directory, or nothing.
std::optional<std::size_t> face_offset(std::span<const std::uint8_t> b, int face_index) {
  // Twelve bytes cover both a collection header, whose face count is at 8, and a single face's
  // directory header.
  if (!has(b, 0, 12)) return std::nullopt;
  if (std::memcmp(b.data(), "ttcf", 4) == 0) {
    const std::uint32_t faces = be32(b, 8);
    if (face_index < 0 || static_cast<std::uint32_t>(face_index) >= faces) return std::nullopt;
    // The offsets of a collection's faces are 4-byte entries starting at byte 12.
    const std::size_t entry = 12 + static_cast<std::size_t>(face_index) * 4;
    if (!has(b, entry, 4)) return std::nullopt;
    return be32(b, entry);
  }
  // A single font has one face, and its directory starts at 0.
  if (face_index != 0) return std::nullopt;
  return 0;
}

}  // namespace

bool font_face_parses(std::span<const std::uint8_t> b, int face_index) {
  const auto offset = face_offset(b, face_index);
  if (!offset || !has(b, *offset, 12)) return false;
  const std::uint32_t version = be32(b, *offset);
  if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */) return false;
  // The table count is the 16-bit value at 4. Each record is 16 bytes: tag, checksum, offset and
  // length.
  const std::size_t tables = be16(b, *offset + 4);
  if (!has(b, *offset + 12, tables * 16)) return false;
  bool cmap = false, head = false, hhea = false, hmtx = false, glyf = false, loca = false, cff = false;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t record = *offset + 12 + i * 16;
    const std::uint32_t at = be32(b, record + 8);
    const std::uint32_t length = be32(b, record + 12);
    // Any table reaching past the end of the data fails the whole face.
    if (!has(b, at, length)) return false;
    const auto tag = [&](const char* name) { return std::memcmp(b.data() + record, name, 4) == 0; };
    cmap |= tag("cmap");
    head |= tag("head");
    hhea |= tag("hhea");
    hmtx |= tag("hmtx");
    glyf |= tag("glyf");
    loca |= tag("loca");
    cff |= tag("CFF ");
  }
  // Outlines must come from glyf together with loca or from CFF, while cmap, head, hhea and hmtx
  // are all required.
  if (!(cmap && head && hhea && hmtx && ((glyf && loca) || cff))) return false;
  stbtt_fontinfo info;
  // stb_truetype runs its own parse from the face offset and returns zero when it rejects the
  // face.
  return stbtt_InitFont(&info, b.data(), static_cast<int>(*offset)) != 0;
}

}  // namespace glw
