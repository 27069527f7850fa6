#pragma once
// The clear headers of the two sealed datagram forms; sealing and opening live with the keys.
#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/datagram_error.hpp"

namespace glw {

inline constexpr std::size_t SEALED_HOST_HEADER = 12;
inline constexpr std::size_t SEALED_VIEWER_HEADER = 16;
inline constexpr std::size_t SEAL_TAG_SIZE = 16;
// The host form's 8-byte word: the selector in the top byte, the packet number below it.
inline constexpr unsigned HOST_SELECTOR_SHIFT = 56;
inline constexpr std::uint64_t MAX_HOST_PACKET_NUMBER = (std::uint64_t{1} << HOST_SELECTOR_SHIFT) - 1;
inline constexpr std::uint8_t MAX_HOST_SELECTOR = 1;

enum class SealedForm : std::uint8_t { Host, Viewer };

struct SealedHeader {
  SealedForm form = SealedForm::Host;
  std::uint8_t selector = 0;        // host form: the sending thread (0 or 1)
  std::uint64_t packet_number = 0;  // host form: below 2^56
  std::uint64_t instance_id = 0;    // viewer form
  std::uint32_t counter = 0;        // viewer form
  std::uint8_t header_length = 0;   // 12 or 16
  std::uint16_t inner_length = 0;   // n, 4..1200
  friend bool operator==(const SealedHeader&, const SealedHeader&) = default;
};

// Reads the header of a sealed datagram of the given kind (128 host, 129 viewer); the whole
// datagram is header + n + 16 bytes with 4 <= n <= 1200.
DatagramResult<SealedHeader> read_sealed_header(std::uint8_t kind, std::span<const std::uint8_t> datagram);

}  // namespace glw
