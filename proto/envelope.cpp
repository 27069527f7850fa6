/*
 * Reads and writes the 23-byte clear header of a signalling envelope. Parsing checks the size cap,
 * magic and format, then reads the fields and splits the input into views of the header bytes and
 * the sealed body.
 */
#include "proto/envelope.hpp"

#include "proto/cursor.hpp"

namespace glw {

DatagramResult<ParsedEnvelope> parse_envelope_header(std::span<const std::uint8_t> bytes) {
  const std::size_t m = bytes.size();
  if (m > MAX_ENVELOPE) return std::unexpected(DatagramError::TooLong);
  // The magic and format checks wait until their bytes exist, so a 1-byte input reports Short
  // rather than BadMagic.
  if (m >= 2 && (bytes[0] != ENVELOPE_MAGIC[0] || bytes[1] != ENVELOPE_MAGIC[1])) return std::unexpected(DatagramError::BadMagic);
  if (m >= 3 && bytes[2] != ENVELOPE_FORMAT) return std::unexpected(DatagramError::OutOfRange);
  // The limit is 38 bytes (23 + 16 - 1), so a valid input leaves at least the 16-byte tag after
  // the header.
  if (m <= ENVELOPE_HEADER + ENVELOPE_TAG - 1) return std::unexpected(DatagramError::Short);
  ByteReader r(bytes);
  r.skip(sizeof ENVELOPE_MAGIC + 1);  // the format byte was checked above
  ParsedEnvelope parsed;
  // The role byte is stored as received, even outside HostOffer and ViewerJoin.
  parsed.header.role = static_cast<EnvelopeRole>(r.u8());
  parsed.header.protocol_version = r.u8();
  parsed.header.app_version = r.app_version();
  parsed.header.nonce = r.bytes<12>();
  parsed.header_bytes = bytes.first(ENVELOPE_HEADER);
  parsed.sealed_body = bytes.subspan(ENVELOPE_HEADER);
  return parsed;
}

DatagramResult<std::size_t> write_envelope_header(const EnvelopeHeader& header, std::span<std::uint8_t> out) {
  ByteWriter w(out);
  w.u8(ENVELOPE_MAGIC[0]);
  w.u8(ENVELOPE_MAGIC[1]);
  w.u8(ENVELOPE_FORMAT);
  w.u8(static_cast<std::uint8_t>(header.role));
  w.u8(header.protocol_version);
  w.app_version(header.app_version);
  w.bytes(header.nonce);
  // The writer's own error is returned, which the header documents as BufferTooSmall for a short
  // out.
  if (!w.ok()) return std::unexpected(w.error());
  return w.written();
}

}  // namespace glw
