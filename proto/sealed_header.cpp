#include "proto/sealed_header.hpp"

#include "proto/cursor.hpp"
#include "proto/media.hpp"

namespace glw {

DatagramResult<SealedHeader> read_sealed_header(std::uint8_t kind, std::span<const std::uint8_t> datagram) {
  const std::size_t m = datagram.size();
  if (m < 4) return std::unexpected(DatagramError::Short);
  SealedHeader h;
  std::size_t n = 0;
  if (kind == 128) {
    if (m < SEALED_HOST_HEADER) return std::unexpected(DatagramError::Short);
    const std::uint64_t word = load_u64(datagram.data() + 4);
    if ((word >> 56) > 1) return std::unexpected(DatagramError::OutOfRange);
    if (m <= SEALED_HOST_HEADER + SEAL_TAG_SIZE - 1) return std::unexpected(DatagramError::Short);
    h.form = SealedForm::Host;
    h.selector = static_cast<std::uint8_t>(word >> 56);
    h.packet_number = word & MAX_HOST_PACKET_NUMBER;
    h.header_length = SEALED_HOST_HEADER;
    n = m - SEALED_HOST_HEADER - SEAL_TAG_SIZE;
  } else if (kind == 129) {
    if (m <= SEALED_VIEWER_HEADER + SEAL_TAG_SIZE - 1) return std::unexpected(DatagramError::Short);
    h.form = SealedForm::Viewer;
    h.instance_id = load_u64(datagram.data() + 4);
    h.counter = load_u32(datagram.data() + 12);
    h.header_length = SEALED_VIEWER_HEADER;
    n = m - SEALED_VIEWER_HEADER - SEAL_TAG_SIZE;
  } else {
    return std::unexpected(DatagramError::unknown_kind(kind));
  }
  if (n < 4) return std::unexpected(DatagramError::Short);
  if (n > MAX_PLAIN_DATAGRAM) return std::unexpected(DatagramError::TooLong);
  h.inner_length = static_cast<std::uint16_t>(n);
  return h;
}

}  // namespace glw
