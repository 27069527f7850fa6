/*
 * Parses the clear header that follows the common prefix of a sealed datagram. The host form packs
 * a selector and a packet number into one 8-byte word; the viewer form carries an instance id and
 * a counter. Either way, the inner length is what remains after the header and the 16-byte tag.
 * Lengths below one prefix or above the plain maximum are refused.
 */
#include "proto/sealed_header.hpp"

#include "proto/cursor.hpp"
#include "proto/media.hpp"
#include "proto/prefix.hpp"

namespace glw {

DatagramResult<SealedHeader> read_sealed_header(std::uint8_t kind, std::span<const std::uint8_t> datagram) {
  const std::size_t m = datagram.size();
  if (m < PREFIX_SIZE) return std::unexpected(DatagramError::Short);
  SealedHeader h;
  std::size_t n = 0;
  if (kind == static_cast<std::uint8_t>(DatagramKind::SealedHost)) {
    if (m < SEALED_HOST_HEADER) return std::unexpected(DatagramError::Short);
    const std::uint64_t word = load_u64(datagram.data() + PREFIX_SIZE);
    // The selector is the word's top byte. It is checked before the full length, so a bad selector
    // reports OutOfRange even on a datagram too short for a tag.
    if ((word >> HOST_SELECTOR_SHIFT) > MAX_HOST_SELECTOR) return std::unexpected(DatagramError::OutOfRange);
    if (m <= SEALED_HOST_HEADER + SEAL_TAG_SIZE - 1) return std::unexpected(DatagramError::Short);
    h.form = SealedForm::Host;
    h.selector = static_cast<std::uint8_t>(word >> HOST_SELECTOR_SHIFT);
    h.packet_number = word & MAX_HOST_PACKET_NUMBER;
    h.header_length = SEALED_HOST_HEADER;
    // Example: a 60-byte host datagram leaves 60 - 12 - 16 = 32 inner bytes.
    n = m - SEALED_HOST_HEADER - SEAL_TAG_SIZE;
  } else if (kind == static_cast<std::uint8_t>(DatagramKind::SealedViewer)) {
    if (m <= SEALED_VIEWER_HEADER + SEAL_TAG_SIZE - 1) return std::unexpected(DatagramError::Short);
    h.form = SealedForm::Viewer;
    h.instance_id = load_u64(datagram.data() + PREFIX_SIZE);
    h.counter = load_u32(datagram.data() + PREFIX_SIZE + 8);
    h.header_length = SEALED_VIEWER_HEADER;
    n = m - SEALED_VIEWER_HEADER - SEAL_TAG_SIZE;
  } else {
    return std::unexpected(DatagramError::unknown_kind(kind));
  }
  if (n < PREFIX_SIZE) return std::unexpected(DatagramError::Short);  // not even an inner prefix
  if (n > MAX_PLAIN_DATAGRAM) return std::unexpected(DatagramError::TooLong);
  h.inner_length = static_cast<std::uint16_t>(n);
  return h;
}

}  // namespace glw
