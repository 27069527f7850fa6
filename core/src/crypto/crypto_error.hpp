#pragma once
// The error of sealing and opening datagrams and envelopes.
#include <expected>
#include <string>

#include <fmt/format.h>

#include "base/io_error.hpp"
#include "proto/datagram_error.hpp"

namespace glw {

struct CryptoError {
  enum class Kind : std::uint8_t { Seal, Open, Randomness };

  Kind kind = Kind::Open;
  DatagramError seal{DatagramError::Short};  // Seal: why the datagram could not be sealed
  std::string system;                        // Randomness: the system's error text

  static CryptoError sealing(DatagramError error) { return {Kind::Seal, error, {}}; }
  static CryptoError does_not_open() { return {Kind::Open, DatagramError::Short, {}}; }
  static CryptoError randomness(const IoError& error) { return {Kind::Randomness, DatagramError::Short, error.text}; }

  // "sealing: {}", "the datagram does not open with this key" or "no randomness: {}".
  std::string text() const;

  friend bool operator==(const CryptoError& a, const CryptoError& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Seal) return a.seal == b.seal;
    return a.kind != Kind::Randomness || a.system == b.system;
  }
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

}  // namespace glw

template <>
struct fmt::formatter<glw::CryptoError> : fmt::formatter<std::string_view> {
  auto format(const glw::CryptoError& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text(), ctx);
  }
};
