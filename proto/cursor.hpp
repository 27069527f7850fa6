/*
 * Two cursors that move over a caller-owned span. ByteReader decodes little-endian integers and
 * fixed arrays, and ByteWriter encodes them. Both advance the position only after fits() has
 * checked there is room. Once a step fails, every later step does nothing and reads return 0 or
 * zeroed arrays, so a run of calls can be checked once at the end.
 */
#pragma once
// Little-endian reader and writer cursors over a caller's bytes. A step that does not fit
// fails (Short when reading, BufferTooSmall when writing), leaves the position where it was,
// and the first failure sticks: callers check ok() once after a run of steps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "base/version.hpp"
#include "proto/datagram_error.hpp"

namespace glw {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }
  bool ok() const { return !error_; }
  // Also returns Short when no error is set, so it only means something after ok() is false.
  DatagramError error() const { return error_.value_or(DatagramError::Short); }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    std::array<std::uint8_t, N> out{};
    if (fits(N)) {
      std::memcpy(out.data(), bytes_.data() + pos_, N);
      pos_ += N;
    }
    return out;
  }
  // All six bytes are checked up front, so short input yields a default version instead of one
  // with only some fields read.
  AppVersion app_version() {
    if (!fits(6)) return {};
    AppVersion v;
    v.major = u16();
    v.minor = u16();
    v.patch = u16();
    return v;
  }
  void skip(std::size_t n) {
    if (fits(n)) pos_ += n;
  }

 private:
  bool fits(std::size_t n) {
    if (error_) return false;
    if (left() < n) {
      error_ = DatagramError::Short;
      return false;
    }
    return true;
  }
  // Assembles the value low byte first: bytes 34 12 with n = 2 give 0x1234.
  std::uint64_t take(std::size_t n) {
    if (!fits(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::optional<DatagramError> error_;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

  std::size_t written() const { return pos_; }
  std::size_t left() const { return out_.size() - pos_; }
  bool ok() const { return !failed_; }
  // Always BufferTooSmall, the only way a writer can fail.
  DatagramError error() const { return DatagramError::BufferTooSmall; }

  void u8(std::uint8_t v) { put(v, 1); }
  void u16(std::uint16_t v) { put(v, 2); }
  void u32(std::uint32_t v) { put(v, 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void bytes(std::span<const std::uint8_t> data) {
    if (!fits(data.size())) return;
    if (!data.empty()) std::memcpy(out_.data() + pos_, data.data(), data.size());
    pos_ += data.size();
  }
  // Checking all six bytes first keeps a partial version from being written.
  void app_version(const AppVersion& v) {
    if (!fits(6)) return;
    u16(v.major);
    u16(v.minor);
    u16(v.patch);
  }
  void zeros(std::size_t n) {
    if (!fits(n)) return;
    // A zero-length step always succeeds unless an earlier failure has stuck.
    if (n != 0) std::memset(out_.data() + pos_, 0, n);
    pos_ += n;
  }

 private:
  bool fits(std::size_t n) {
    if (failed_) return false;
    if (left() < n) {
      failed_ = true;
      return false;
    }
    return true;
  }
  void put(std::uint64_t v, std::size_t n) {
    if (!fits(n)) return;
    for (std::size_t i = 0; i < n; ++i) out_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
    pos_ += n;
  }

  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Plain little-endian loads for fixed offsets the caller has already bounded.
inline std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  // Two 32-bit loads, with the word at p+4 as the high half.
  return static_cast<std::uint64_t>(load_u32(p)) | (static_cast<std::uint64_t>(load_u32(p + 4)) << 32);
}

}  // namespace glw
