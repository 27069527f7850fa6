#pragma once
// The one error value of every datagram, envelope and candidate-list reader and writer.
#include <cstdint>
#include <expected>
#include <string>

#include <fmt/format.h>

namespace glw {

struct DatagramError {
  enum Code : std::uint8_t {
    Short = 0,
    TooLong = 1,
    BadMagic = 2,
    Version = 3,      // value: the version byte
    UnknownKind = 4,  // value: the kind byte
    OutOfRange = 5,
    LengthMismatch = 6,
    BufferTooSmall = 7,
  };

  Code code = Short;
  std::uint8_t value = 0;

  constexpr DatagramError(Code c, std::uint8_t v = 0) : code(c), value(v) {}
  static constexpr DatagramError version(std::uint8_t v) { return {Version, v}; }
  static constexpr DatagramError unknown_kind(std::uint8_t k) { return {UnknownKind, k}; }

  // The fixed English text, e.g. "unknown datagram kind 0x09".
  std::string text() const;

  friend constexpr bool operator==(const DatagramError&, const DatagramError&) = default;
};

template <class T>
using DatagramResult = std::expected<T, DatagramError>;

// The error's text, for log lines that name the error beside other values.
inline std::string fmt_datagram_error(const DatagramError& error) { return error.text(); }

}  // namespace glw

template <>
struct fmt::formatter<glw::DatagramError> : fmt::formatter<std::string_view> {
  auto format(const glw::DatagramError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
