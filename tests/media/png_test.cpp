/*
 * Tests the PNG writer: `encode_png` builds an uncompressed PNG of stored deflate blocks, and
 * `write_png` turns a BGRA read-back into RGBA before writing. `write_snapshot` goes through a
 * temporary file named after the picture. The tests parse the file's chunks by hand to check sizes
 * and block layout byte by byte. They also check the checksums and refused inputs, what happens to
 * whatever stands at the temporary name, and (off Windows) that libpng decodes the pixels back
 * exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/png.hpp"
#include "media/snapshot.hpp"
#include "base/utf.hpp"
#include "support/blocking_fifo.hpp"
#include "support/test_env.hpp"

#ifndef _WIN32
#include <png.h>
#endif

namespace glw {
namespace {

// Reads four bytes as a big-endian number, the byte order of PNG lengths.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The chunks of a PNG file: type, data offset, data length.
struct Chunk {
  std::string type;
  std::size_t at;
  std::uint32_t length;
};

std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& file) {
  std::vector<Chunk> chunks;
  // Skips the 8-byte signature. Each chunk takes a 4-byte length, a 4-byte type, its data and a
  // 4-byte CRC (12 bytes plus the data), and the walk stops when fewer than 12 bytes remain.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    // `at + 8` is where the data starts, after the length and type fields.
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8), at + 8, length});
    at += 12 + length;
  }
  return chunks;
}

TEST(Png, TwoByOnePictureIsByteExact) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  auto png = encode_png(2, 1, rgba);
  ASSERT_TRUE(png.has_value());
  const std::vector<std::uint8_t> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));

  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  const std::vector<std::uint8_t> ihdr(png->begin() + chunks[0].at, png->begin() + chunks[0].at + 13);
  // Width 2 and height 1 are big-endian. Then come 8 bits per channel, colour type 6 (RGBA), and
  // zero compression, filter and interlace methods.
  EXPECT_EQ(ihdr, (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0}));

  EXPECT_EQ(chunks[1].type, "IDAT");
  // One row: filter byte 0, then the 8 RGBA bytes.
  const std::vector<std::uint8_t> raw = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The zlib header is followed by a single final stored block: header byte 0x01, length 9
  // little-endian, and its ones' complement 0xFFF6.
  std::vector<std::uint8_t> zlib = {0x78, 0x01, 0x01, 0x09, 0x00, 0xF6, 0xFF};
  zlib.insert(zlib.end(), raw.begin(), raw.end());
  const std::uint32_t adler = adler32(raw);
  for (int shift = 24; shift >= 0; shift -= 8) zlib.push_back(static_cast<std::uint8_t>(adler >> shift));
  EXPECT_EQ(std::vector<std::uint8_t>(png->begin() + chunks[1].at, png->begin() + chunks[1].at + chunks[1].length),
            zlib);
  // s1 = 1 + (1+…+8) = 37. s2 sums the running s1 after each of the nine bytes:
  // 1+2+4+7+11+16+22+29+37 = 129.
  EXPECT_EQ(adler, 0x00810025u);  // s1 = 37, s2 = 129

  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_EQ(chunks[2].length, 0u);
  const std::vector<std::uint8_t> iend_crc(png->end() - 4, png->end());
  EXPECT_EQ(iend_crc, (std::vector<std::uint8_t>{0xAE, 0x42, 0x60, 0x82}));
}

TEST(Png, FullHdPictureUses127StoredBlocks) {
  const std::vector<std::uint8_t> rgba(1920u * 1080u * 4u, 0x5A);
  auto png = encode_png(1920, 1080, rgba);
  ASSERT_TRUE(png.has_value());
  const auto chunks = chunks_of(*png);
  ASSERT_EQ(chunks.size(), 3u);
  // Each row is 1920 × 4 + 1 filter byte = 7681 bytes, and 1080 rows make 8,295,480.
  const std::size_t raw_size = 8'295'480;
  // Stored blocks hold at most 65535 bytes: 126 full blocks carry 8,257,410, leaving 38,070 for
  // block 127. Add the 2-byte zlib header, 5 header bytes per block and the 4-byte Adler sum.
  EXPECT_EQ(chunks[1].length, 2 + 127 * 5 + raw_size + 4);

  // Walk the stored blocks.
  std::size_t at = chunks[1].at + 2;
  std::size_t blocks = 0;
  std::size_t total = 0;
  std::uint16_t last_len = 0;
  std::uint8_t last_final = 0;
  while (total < raw_size) {
    last_final = (*png)[at];
    // LEN and NLEN are little-endian, unlike the big-endian PNG fields.
    last_len = static_cast<std::uint16_t>((*png)[at + 1] | ((*png)[at + 2] << 8));
    const auto nlen = static_cast<std::uint16_t>((*png)[at + 3] | ((*png)[at + 4] << 8));
    EXPECT_EQ(static_cast<std::uint16_t>(~last_len), nlen);
    // Only the block that reaches the end may set the final bit.
    if (total + last_len < raw_size) {
      EXPECT_EQ(last_final, 0);
    }
    at += 5 + last_len;
    total += last_len;
    ++blocks;
  }
  EXPECT_EQ(blocks, 127u);
  EXPECT_EQ(last_len, 38'070);
  EXPECT_EQ(last_final, 1);
  EXPECT_EQ(total, raw_size);
}

TEST(Png, CrcAndAdlerMatchKnownValues) {
  const std::string text = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // Both expected values are the usual check results for the input "123456789".
  EXPECT_EQ(png_crc32(bytes), 0xCBF43926u);
  EXPECT_EQ(adler32(bytes), 0x091E01DEu);
}

TEST(Png, RefusesWhatWouldBeAnInvalidFile) {
  const std::vector<std::uint8_t> eight(8, 0);
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"height 0", 2, 0, 8}, Case{"width 0", 0, 1, 8}, Case{"short input", 2, 2, 8},
                        Case{"chunk of 2^31 bytes or more", 65536, 8192, 8}}) {
    auto png = encode_png(c.width, c.height, std::span(eight).first(c.bytes));
    ASSERT_FALSE(png.has_value()) << c.name;
    EXPECT_EQ(png.error().kind, IoError::Kind::InvalidInput) << c.name;
  }
}

TEST(Png, ChunkLengthLimitIsChecked) {
  std::vector<std::uint8_t> file;
  const std::uint8_t byte = 0;
  // The data is never read: the length alone is refused.
  auto r = write_png_chunk(file, "IDAT", std::span<const std::uint8_t>(&byte, std::size_t{1} << 31));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, IoError::Kind::InvalidInput);
  // The refusal happens before any byte is appended.
  EXPECT_TRUE(file.empty());
}

TEST(WritePng, RefusesPlanesAndWritesNothing) {
  test::TempDir dir;
  for (std::uint32_t bpp : {1u, 2u}) {
    // One- and two-byte read-backs are single planes, not BGRA; only 4 bytes per pixel is
    // accepted.
    ReadBack plane{std::vector<std::uint8_t>(16, 0), bpp, 4, 4 / bpp};
    auto r = write_png(plane, dir / "plane.png");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, IoError::Kind::InvalidInput);
    EXPECT_EQ(r.error().text, "only BGRA read-backs become PNGs");
    EXPECT_FALSE(std::filesystem::exists(dir / "plane.png"));
  }
}

TEST(WritePng, ShortReadBackIsRefused) {
  test::TempDir dir;
  // Twelve bytes are fewer than the 2 × 2 × 4 = 16 the dimensions need.
  ReadBack short_one{std::vector<std::uint8_t>(12, 0), 4, 2, 2};
  auto r = write_png(short_one, dir / "short.png");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "short.png"));
}

TEST(WritePng, SwapsToRgbaOpaqueAndReplacesTheFile) {
  test::TempDir dir;
  const auto path = dir / "snap.png";
  // The old file is far longer than the new one, so equality at the end shows it was replaced, not
  // overwritten in place.
  test::write_text(path, std::string(100000, 'x'));
  // B, G, R, A for two pixels; alpha is dropped for 255.
  ReadBack bgra{{10, 20, 30, 0, 40, 50, 60, 7}, 4, 2, 1};
  ASSERT_TRUE(write_png(bgra, path).has_value());
  const std::string file = test::read_text(path);
  // The expected pixels are B and R swapped: 10,20,30 becomes 30,20,10.
  auto expected = encode_png(2, 1, std::vector<std::uint8_t>{30, 20, 10, 255, 60, 50, 40, 255});
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(file, std::string(expected->begin(), expected->end()));
}

#ifndef _WIN32
// The snapshot's temporary file is ours: a FIFO or a link left at its name is replaced, never
// waited on nor written through.
TEST(WriteSnapshot, ReplacesWhatStandsAtItsTemporaryName) {
  test::TempDir dir;
  const auto path = dir / "page.png";
  // The temporary name is the picture's name with ".tmp" appended.
  const std::filesystem::path tmp = path.string() + ".tmp";
  const auto other = dir / "other.txt";
  const std::vector<std::uint8_t> rgba{1, 2, 3, 4};
  auto expected = encode_png(1, 1, std::vector<std::uint8_t>{1, 2, 3, 255});
  ASSERT_TRUE(expected.has_value());
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to another file");
    std::filesystem::remove(path);
    test::write_text(other, "not ours");
    if (fifo) ASSERT_TRUE(test::make_fifo(tmp));
    else std::filesystem::create_symlink(other, tmp);
    IoResult<void> written;
    EXPECT_TRUE(test::returns_without_waiting_on({tmp}, [&] { written = write_snapshot(path, 1, 1, rgba); }))
        << "the snapshot waited on " << tmp;
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().text);
    // The link's target is untouched, so the link was not written through.
    EXPECT_EQ(test::read_text(other), "not ours");
    // Only a regular file is read: a FIFO renamed into place would stall the test.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
    EXPECT_TRUE(regular);
    if (regular) {
      EXPECT_EQ(test::read_text(path), std::string(expected->begin(), expected->end()));
    }
    // `symlink_status` also sees a dangling link, so nothing at all may remain at the temporary
    // name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
  }
}
#endif

// A snapshot that cannot be written names the file that failed: the temporary file when it
// cannot be made, the picture's own name when nothing can replace what stands there.
TEST(WriteSnapshot, AFailureNamesTheFileThatFailed) {
  test::TempDir dir;
  const std::vector<std::uint8_t> rgba{1, 2, 3, 4};
  test::write_text(dir / "a-file", "x");
  std::filesystem::create_directories(dir / "page.png");
  const struct Case {
    const char* name;
    std::filesystem::path path;
    std::filesystem::path failed;
  } cases[] = {
      {"its folder is a file", dir / "a-file" / "page.png", dir / "a-file" / "page.png.tmp"},
      {"a folder stands at its name", dir / "page.png", dir / "page.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IoResult<void> written = write_snapshot(c.path, 1, 1, rgba);
    ASSERT_FALSE(written.has_value());
    // The error text must start with the failing path in UTF-8 and ": ", and carry a reason after
    // it.
    const std::string named = path_to_utf8(c.failed) + ": ";
    EXPECT_TRUE(written.error().text.starts_with(named)) << written.error().text;
    EXPECT_GT(written.error().text.size(), named.size()) << "no reason after the file";
  }
}

#ifndef _WIN32
// An independent decoder reads back exactly the pixels written: more than one stored block
// with an odd row length; every block boundary at a row start (64 pixels: 257-byte rows, 255
// rows a block); a boundary right after a row's filter byte (54 pixels: 217-byte rows,
// 65535 = 302 x 217 + 1).
TEST(Png, LibpngDecodesThePixels) {
  // 300 pixels give 1201-byte rows; 64 pixels give 257-byte rows, and 255 × 257 = 65535.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{300, 250}, {64, 600}, {54, 700}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    // The bytes vary with position and shift again every 1013 bytes, so a misplaced or repeated
    // row would not decode to the same data.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 1013);
    auto png = encode_png(w, h, rgba);
    ASSERT_TRUE(png.has_value());

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_memory(&image, png->data(), png->size()), 0) << image.message;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    // Asks libpng for RGBA output, the layout that was encoded, so the buffers compare byte for
    // byte.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr), 0) << image.message;
    EXPECT_EQ(decoded, rgba);
    EXPECT_EQ(image.warning_or_error, 0u) << image.message;
  }
}
#endif

}  // namespace
}  // namespace glw
