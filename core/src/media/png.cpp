/*
 * Encodes RGBA pixels as an uncompressed PNG in one memory buffer and writes BGRA read-backs to
 * disk. encode_png checks the sizes, writes the signature and IHDR through write_png_chunk, then
 * frames the IDAT chunk itself, copying the rows into stored deflate blocks while the Adler struct
 * adds up the zlib checksum, and ends with an empty IEND. png_crc32 reads a table built at compile
 * time. write_png swaps BGRA to RGBA before calling encode_png.
 */
#include "media/png.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "platform/files.hpp"

namespace glw {

namespace {

// The largest payload of one stored deflate block, because its length field is 16 bits; encode_png
// splits the filtered rows into blocks of at most this many bytes.
constexpr std::size_t STORED_BLOCK_MAX = 65535;

// Builds at compile time the byte table of the reflected CRC-32 that PNG chunks use: entry n is n
// pushed through eight shift-and-xor steps.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto CRC_TABLE = make_crc_table();

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// memcpy, not a range insert: sanitizer builds move ranges byte by byte.
void append(std::vector<std::uint8_t>& out, const std::uint8_t* from, std::size_t n) {
  if (n == 0) return;
  const std::size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, from, n);
}

}  // namespace

// The checksums run over every byte of a picture after every page frame of the viewer's
// snapshots: plain pointer loops, so that unoptimised builds keep up too.
std::uint32_t png_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const std::uint32_t* table = CRC_TABLE.data();
  // Inverting on entry and on exit means a start value of 0 begins a fresh CRC, and passing an
  // earlier result as crc continues it over more bytes.
  crc = ~crc;
  for (const std::uint8_t *p = bytes.data(), *end = p + bytes.size(); p != end; ++p) {
    crc = table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

namespace {

// Adler-32 kept across pieces of one stream.
struct Adler {
  static constexpr std::uint32_t MOD = 65521;
  std::uint32_t s1 = 1;
  std::uint32_t s2 = 0;
  void add(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      // 5552 bytes keep both sums below 2^32 between reductions.
      const std::size_t run = std::min<std::size_t>(n, 5552);
      for (const std::uint8_t* end = p + run; p != end; ++p) {
        s1 += *p;
        s2 += s1;
      }
      s1 %= MOD;
      s2 %= MOD;
      n -= run;
    }
  }
  // s2 fills the high 16 bits and s1 the low 16; an empty input gives 1.
  std::uint32_t value() const { return (s2 << 16) | s1; }
};

}  // namespace

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
  Adler adler;
  adler.add(bytes.data(), bytes.size());
  return adler.value();
}

IoResult<void> write_png_chunk(std::vector<std::uint8_t>& file, std::string_view type,
                               std::span<const std::uint8_t> data) {
  if (type.size() != 4) return std::unexpected(IoError::invalid_input("a PNG chunk type has four letters"));
  if (data.size() > PNG_MAX_CHUNK) {
    return std::unexpected(IoError::invalid_input(
        fmt::format("a PNG chunk of {} bytes is too large (at most {})", data.size(), PNG_MAX_CHUNK)));
  }
  put_be32(file, static_cast<std::uint32_t>(data.size()));
  // Remembering where the type starts lets the CRC cover the type and the data but not the length
  // field.
  const std::size_t type_at = file.size();
  file.insert(file.end(), type.begin(), type.end());
  file.insert(file.end(), data.begin(), data.end());
  const std::uint32_t crc = png_crc32(std::span<const std::uint8_t>(file).subspan(type_at));
  put_be32(file, crc);
  return {};
}

IoResult<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0) {
    return std::unexpected(IoError::invalid_input(fmt::format("a PNG of {} x {} pixels has no picture", width, height)));
  }
  // Each filtered row is its pixels plus one filter byte. For 2 x 2 pixels: row_bytes 8, needed
  // 16, raw_size 18, blocks 1, and zlib_size 2 + 5 + 18 + 4 = 29 (the zlib header, one five-byte
  // block header, the rows and the Adler-32).
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  const std::uint64_t needed = row_bytes * height;
  const std::uint64_t raw_size = (row_bytes + 1) * height;
  const std::uint64_t blocks = (raw_size + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX;
  const std::uint64_t zlib_size = 2 + blocks * 5 + raw_size + 4;
  // The whole zlib stream goes into a single IDAT chunk, so its size is checked against the chunk
  // limit before the pixel count is checked.
  if (zlib_size > PNG_MAX_CHUNK) {
    return std::unexpected(IoError::invalid_input(fmt::format(
        "a {} x {} PNG needs a chunk of {} bytes, more than a PNG chunk holds", width, height, zlib_size)));
  }

  if (rgba.size() < needed) {
    return std::unexpected(IoError::invalid_input(
        fmt::format("{} bytes of pixels for a {} x {} PNG, which needs {}", rgba.size(), width, height, needed)));
  }

  // One buffer for the whole file: signature, IHDR, IDAT (the zlib stream of stored blocks over
  // the filtered rows, each row led by filter type None), IEND.
  std::vector<std::uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature, IHDR (12 bytes of framing around 13 of data), 12 bytes of IDAT framing around
  // the zlib stream, and the 12-byte IEND.
  file.reserve(static_cast<std::size_t>(8 + 25 + 12 + zlib_size + 12));
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  if (auto r = write_png_chunk(file, "IHDR", header); !r) return std::unexpected(r.error());

  // IDAT is framed by hand so the zlib stream is built straight into file; its length is already
  // known from zlib_size.
  put_be32(file, static_cast<std::uint32_t>(zlib_size));
  const std::size_t idat_type_at = file.size();
  file.insert(file.end(), {'I', 'D', 'A', 'T', 0x78, 0x01});
  Adler adler;
  const std::size_t row_with_filter = static_cast<std::size_t>(row_bytes) + 1;
  std::size_t at = 0;  // position in the filtered rows
  const auto total = static_cast<std::size_t>(raw_size);
  while (at < total) {
    const std::size_t len = std::min(STORED_BLOCK_MAX, total - at);
    // Each stored block begins with a byte that is 1 for the last block and 0 otherwise (BFINAL
    // with block type 0), followed by LEN and its ones' complement NLEN.
    file.push_back(at + len == total ? 1 : 0);
    put_le16(file, static_cast<std::uint16_t>(len));
    put_le16(file, static_cast<std::uint16_t>(~len));
    // The block's bytes, row piece by row piece.
    for (const std::size_t end = at + len; at < end;) {
      // A block boundary can fall inside a row, so each step copies at most the rest of the
      // current filtered row. With width 16384 a filtered row is 65537 bytes: the first block
      // takes the filter byte and 65534 pixel bytes, and the second block starts at column 65535
      // and copies the row's last 2 bytes.
      const std::size_t row = at / row_with_filter;
      const std::size_t column = at % row_with_filter;
      const std::size_t take = std::min(end - at, row_with_filter - column);
      const std::size_t start = file.size();
      if (column == 0) {
        file.push_back(0);  // filter type None
        if (take > 1) {
          const std::uint8_t* from = rgba.data() + row * static_cast<std::size_t>(row_bytes);
          append(file, from, take - 1);
        }
      } else {
        // Column c of a filtered row is pixel byte c - 1 of that row, because column 0 holds the
        // filter byte.
        const std::uint8_t* from = rgba.data() + row * static_cast<std::size_t>(row_bytes) + (column - 1);
        append(file, from, take);
      }
      // The Adler-32 covers the uncompressed stream, filter bytes included, which are exactly the
      // bytes just appended.
      adler.add(file.data() + start, take);
      at += take;
    }
  }
  put_be32(file, adler.value());
  // The IDAT CRC covers everything from its type through the Adler-32 just written.
  put_be32(file, png_crc32(std::span<const std::uint8_t>(file).subspan(idat_type_at)));
  if (auto r = write_png_chunk(file, "IEND", {}); !r) return std::unexpected(r.error());
  return file;
}

IoResult<void> write_png(const ReadBack& read_back, const std::filesystem::path& path) {
  if (read_back.bytes_per_pixel != 4) {
    return std::unexpected(IoError::invalid_input("only BGRA read-backs become PNGs"));
  }
  // Trailing bytes that do not make a whole pixel are dropped; encode_png still refuses the buffer
  // when it is shorter than width x height x 4.
  std::vector<std::uint8_t> rgba(read_back.bytes.size() / 4 * 4);
  for (std::size_t i = 0; i + 4 <= read_back.bytes.size(); i += 4) {
    rgba[i] = read_back.bytes[i + 2];
    rgba[i + 1] = read_back.bytes[i + 1];
    rgba[i + 2] = read_back.bytes[i];
    rgba[i + 3] = 255;  // snapshots are always opaque
  }
  auto png = encode_png(read_back.width, read_back.height, rgba);
  if (!png) return std::unexpected(png.error());
  // The file is opened only after encoding has succeeded, so a refused picture leaves an existing
  // file untouched.
  auto file = create_file(path, CreateMode::Truncate);
  if (!file) return std::unexpected(file.error());
  return file->write_all(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

}  // namespace glw
