/*
 * Seals and opens datagrams in place. seal_datagram writes the header for a host or viewer state,
 * derives the nonce from that header, and encrypts the inner bytes with the header as associated
 * data; open_datagram reverses these steps. HostSealer and seal_viewer_datagram supply the
 * per-sender counters and run the length checks first, so a datagram rejected for its size spends
 * no number.
 */
#include "crypto/seal.hpp"

#include <cstring>
#include <optional>

#include "proto/datagram.hpp"

namespace glw {

namespace {

// The smallest inner datagram accepted for sealing, in bytes.
constexpr std::size_t MIN_INNER = 4;

void store_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void store_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Host: the 8 header bytes at offset 4 as sent; viewer: the counter widened to 8 bytes.
// Then 4 zero bytes.
AeadNonce nonce_from_header(const std::uint8_t* header, bool host) {
  AeadNonce nonce{};
  // A host nonce is the header's packet-number field. A viewer nonce carries only the counter, in
  // nonce bytes 0 to 3, since the instance id already selects the viewer's key.
  if (host) {
    std::memcpy(nonce.data(), header + 4, 8);
  } else {
    std::memcpy(nonce.data(), header + 12, 4);
  }
  return nonce;
}

// The checks every seal makes before touching the buffer.
std::optional<DatagramError> check_seal(std::size_t header, std::size_t n, std::size_t room) {
  // Checked in this order, so an inner datagram that is both too short and in too small a buffer
  // reports Short.
  if (n < MIN_INNER) return DatagramError::Short;
  if (n > MAX_PLAIN_DATAGRAM) return DatagramError::TooLong;
  if (room < header + n + SEAL_TAG_SIZE) return DatagramError::BufferTooSmall;
  return std::nullopt;
}

}  // namespace

CryptoResult<std::size_t> seal_datagram(const AeadKey& key, const SealState& state, std::size_t n,
                                        std::span<std::uint8_t> out) {
  const bool host = std::holds_alternative<HostSeal>(state);
  const std::size_t header = sealed_header_length(state);
  if (auto bad = check_seal(header, n, out.size())) return std::unexpected(CryptoError::sealing(*bad));
  if (host) {
    const auto& h = std::get<HostSeal>(state);
    if (h.packet_number > MAX_HOST_PACKET_NUMBER || h.selector > MAX_HOST_SELECTOR) {
      return std::unexpected(CryptoError::sealing(DatagramError::OutOfRange));
    }
  }

  std::uint8_t* p = out.data();
  p[0] = DATAGRAM_MAGIC[0];
  p[1] = DATAGRAM_MAGIC[1];
  p[2] = PROTOCOL_VERSION;
  if (host) {
    const auto& h = std::get<HostSeal>(state);
    p[3] = static_cast<std::uint8_t>(DatagramKind::SealedHost);
    // The packet number and the selector share one 64-bit field, written little-endian at offset
    // 4, with the selector shifted by HOST_SELECTOR_SHIFT.
    store_u64(p + 4, h.packet_number | static_cast<std::uint64_t>(h.selector) << HOST_SELECTOR_SHIFT);
  } else {
    const auto& v = std::get<ViewerSeal>(state);
    p[3] = static_cast<std::uint8_t>(DatagramKind::SealedViewer);
    store_u64(p + 4, v.instance_id);
    // Offsets 4 to 11 hold the instance id and offsets 12 to 15 the counter, both little-endian,
    // giving the 16-byte viewer header.
    store_u32(p + 12, v.counter);
  }
  const AeadNonce nonce = nonce_from_header(p, host);
  if (!aead_seal(key, nonce, out.first(header), out.subspan(header, n),
                 out.subspan(header + n).first<AEAD_TAG_LEN>())) {
    // libgcrypt refused a well-formed call; never leave plaintext that looks sealed.
    std::memset(p + header, 0, n);
    return std::unexpected(CryptoError::does_not_open());
  }
  // For example, 100 inner bytes sealed by the host give 12 + 100 + 16 = 128 bytes.
  return header + n + SEAL_TAG_SIZE;
}

CryptoResult<std::span<std::uint8_t>> open_datagram(const AeadKey& key, const SealedHeader& header,
                                                    std::span<std::uint8_t> datagram) {
  const std::size_t h = header.header_length;
  const std::size_t n = header.inner_length;
  const bool host = header.form == SealedForm::Host;
  // The header must describe these very bytes; a caller's mismatch never reads past the end.
  if (h != (host ? SEALED_HOST_HEADER : SEALED_VIEWER_HEADER) || datagram.size() != h + n + SEAL_TAG_SIZE) {
    return std::unexpected(CryptoError::does_not_open());
  }
  const AeadNonce nonce = nonce_from_header(datagram.data(), host);
  const auto inner = datagram.subspan(h, n);
  // The bytes after the inner datagram must be exactly one tag, which the size check above
  // guarantees.
  if (!aead_open(key, nonce, datagram.first(h), inner, datagram.subspan(h + n).first<AEAD_TAG_LEN>())) {
    return std::unexpected(CryptoError::does_not_open());
  }
  return inner;
}

CryptoResult<std::size_t> HostSealer::seal(const AeadKey& key, std::size_t n, std::span<std::uint8_t> out) {
  // The length checks also run here, before a number is taken, so a rejected size leaves next_
  // unchanged.
  if (auto bad = check_seal(SEALED_HOST_HEADER, n, out.size())) return std::unexpected(CryptoError::sealing(*bad));
  if (next_ > MAX_HOST_PACKET_NUMBER) return std::unexpected(CryptoError::sealing(DatagramError::OutOfRange));
  // A number is spent once sealing starts, whatever happens next.
  return seal_datagram(key, HostSeal{selector_, next_++}, n, out);
}

CryptoResult<std::size_t> seal_viewer_datagram(ViewerKey& key, std::size_t n, std::span<std::uint8_t> out) {
  if (auto bad = check_seal(SEALED_VIEWER_HEADER, n, out.size())) return std::unexpected(CryptoError::sealing(*bad));
  // Taking the counter advances it even if the seal below then fails.
  auto counter = key.take_counter();
  if (!counter) return std::unexpected(counter.error());
  return seal_datagram(key.key(), ViewerSeal{key.instance_id(), *counter}, n, out);
}

}  // namespace glw
