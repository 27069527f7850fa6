/*
 * Serializes and parses the bodies of the fixed-size control datagrams, validates Config ranges,
 * packs display names into a 32-byte field and checks a stream's format against a decoder's
 * abilities. Each writer emits a body at exact offsets, and each reader consumes the same offsets
 * into a struct. A reader's failure is checked once through the ByteReader state at the end rather
 * than after every field. read_fixed_message picks the reader from the prefix's kind byte and
 * wraps the result in the Message variant, so callers handle one result type.
 */
#include "proto/messages.hpp"

#include <fmt/format.h>

#include "proto/media.hpp"

namespace glw {
namespace {

// A failed read anywhere in the body surfaces here as the reader's own error, so readers can read
// every field unconditionally and check only once.
template <class T>
DatagramResult<T> finish(const ByteReader& r, T value) {
  if (!r.ok()) return std::unexpected(r.error());
  return value;
}

// The token is the first 16 body bytes of both Hello and ForeignHello.
ShareToken read_token(ByteReader& r) { return ShareToken{r.bytes<16>()}; }

}  // namespace

// Every bound is inclusive. The default Config passes all of them: epoch 1, rate 6000 in
// 100..24000, sides 16, 65536 frame bytes, report interval 1000, and 5000 in 2000..30000. width
// and height are bounded by max_width and max_height, not directly by MAX_PICTURE_SIDE.
DatagramResult<void> check_config(const Config& c) {
  const bool ok = c.epoch != 0 &&                                                                        //
                  c.frame_rate_centi >= MIN_FRAME_RATE_CENTI && c.frame_rate_centi <= MAX_FRAME_RATE_CENTI &&  //
                  c.max_width >= MIN_PICTURE_SIDE && c.max_width <= MAX_PICTURE_SIDE &&                  //
                  c.max_height >= MIN_PICTURE_SIDE && c.max_height <= MAX_PICTURE_SIDE &&                //
                  c.width >= MIN_PICTURE_SIDE && c.width <= c.max_width &&                               //
                  c.height >= MIN_PICTURE_SIDE && c.height <= c.max_height &&                            //
                  c.max_frame_bytes >= MIN_MAX_FRAME_BYTES && c.max_frame_bytes <= MAX_FRAME_LENGTH &&   //
                  c.report_interval_ms >= MIN_REPORT_INTERVAL_MS && c.report_interval_ms <= MAX_REPORT_INTERVAL_MS &&  //
                  c.reserved_34 >= MIN_RESERVED_34 && c.reserved_34 <= MAX_RESERVED_34;
  // Every broken rule yields the same OutOfRange, so callers cannot tell which field failed.
  if (!ok) return std::unexpected(DatagramError::OutOfRange);
  return {};
}

// Writes 88 body bytes, which with the 4-byte prefix make HELLO_SIZE 92. Only the defined bits of
// flags, wants and codec_mask are sent.
void write_hello(ByteWriter& w, const Hello& m) {
  w.bytes(m.token.bytes);
  w.app_version(m.app);
  w.u16(m.flags & HELLO_FLAG_PROBE);
  w.u32(m.wants & 0x3);
  w.u16(m.codec_mask & 0x7F);
  // These two zero words, and the pair after max_height, are the gaps that read_hello passes over
  // with skip(4).
  w.u16(0);
  w.u16(0);
  w.u16(m.max_width);
  w.u16(m.max_height);
  w.u16(0);
  w.u16(0);
  w.u16(m.monitor_width);
  w.u16(m.monitor_height);
  w.u16(m.refresh_centihertz);
  w.u32(m.bitrate_cap_kbps);
  w.u32(m.join_id);
  w.bytes(m.name);
}

// 10 body bytes: reason, detail, the 6-byte app version and retry_ms, giving REJECT_SIZE 14.
void write_reject(ByteWriter& w, const Reject& m) {
  w.u8(static_cast<std::uint8_t>(m.reason));
  w.u8(static_cast<std::uint8_t>(m.detail));
  w.app_version(m.app);
  w.u16(m.retry_ms);
}

// 44 body bytes, giving CONFIG_SIZE 48. The reserved_N names equal each field's byte offset
// counted from the start of the datagram, prefix included: reserved_8 sits at body offset 4 and
// reserved_44 at body offset 40.
void write_config(ByteWriter& w, const Config& m) {
  w.u8(m.generation);
  w.u8(m.codec);
  w.u8(m.chroma);
  w.u8(m.bit_depth);
  w.u8(m.reserved_8);
  w.u8(m.epoch);
  w.u16(m.frame_rate_centi);
  w.u16(m.width);
  w.u16(m.height);
  w.u16(m.max_width);
  w.u16(m.max_height);
  w.u32(m.max_frame_bytes);
  w.u32(m.bitrate_kbps);
  // Only bit 0 of reserved_28 and of reserved_44 goes on the wire, so a read-back Config equals
  // this one only when the other bits are clear.
  w.u32(m.reserved_28 & 1);
  w.u16(m.report_interval_ms);
  w.u16(m.reserved_34);
  w.app_version(m.app);
  // This zero word and the 3 trailing zero bytes are padding that read_config skips without
  // checking.
  w.u16(0);
  w.u8(m.reserved_44 & 1);
  w.zeros(3);
}

// 44 body bytes (8 u32, 2 u16, two bytes, one u16, the epoch and 3 pad bytes), giving PING_SIZE
// 48.
void write_ping(ByteWriter& w, const Ping& m) {
  w.u32(m.send_time);
  w.u32(m.round_trip_us);
  w.u32(m.pong_datagrams_echo);
  w.u32(m.datagrams_lost);
  w.u32(m.shards_rebuilt);
  w.u32(m.frames_fed);
  w.u32(m.frames_lost);
  w.u32(m.recovery_requests);
  w.u16(m.decode_median_us);
  w.u16(m.decode_p99_us);
  w.u8(0);
  w.u8(m.delivery_state);
  w.u16(m.reorderings);
  w.u8(m.epoch);
  w.zeros(3);
}

// 24 body bytes, giving PONG_SIZE 28. Only the paused and no-video-yet bits of flags are sent.
void write_pong(ByteWriter& w, const Pong& m) {
  w.u32(m.echoed_time);
  w.u16(m.hold_us);
  w.u8(m.flags & 0x3);
  w.u8(m.generation);
  w.u32(m.last_frame);
  w.u32(m.datagrams_sent);
  w.u32(m.bitrate_kbps);
  w.u8(m.fec_percent);
  w.u8(m.viewer_count);
  w.u16(0);
}

// 12 body bytes, giving RECOVERY_REQUEST_SIZE 16.
void write_recovery_request(ByteWriter& w, const RecoveryRequest& m) {
  w.u32(m.newest_frame);
  w.u32(m.last_delivered);
  w.u8(m.flags & 0x3);
  w.u8(m.reason);
  w.u8(m.epoch);
  w.u8(0);
}

void write_bye(ByteWriter& w, const Bye& m) {
  w.u8(static_cast<std::uint8_t>(m.reason));
  w.u8(static_cast<std::uint8_t>(m.detail));
  w.u16(0);
}

// The punch body is four zero bytes; the reader skips them without checking their value.
void write_punch(ByteWriter& w) { w.u32(0); }

// version comes from the prefix, not the body. flags, wants and codec_mask are stored as received,
// without the masks write_hello applies.
DatagramResult<Hello> read_hello(ByteReader& r, std::uint8_t version) {
  Hello m;
  m.version = version;
  m.token = read_token(r);
  m.app = r.app_version();
  m.flags = r.u16();
  m.wants = r.u32();
  m.codec_mask = r.u16();
  r.skip(4);
  m.max_width = r.u16();
  m.max_height = r.u16();
  r.skip(4);
  m.monitor_width = r.u16();
  m.monitor_height = r.u16();
  m.refresh_centihertz = r.u16();
  m.bitrate_cap_kbps = r.u32();
  m.join_id = r.u32();
  // The raw 32 bytes are kept; name_field_text yields the text up to the first NUL.
  m.name = r.bytes<32>();
  return finish(r, m);
}

DatagramResult<Reject> read_reject(ByteReader& r, std::uint8_t version) {
  Reject m;
  m.version = version;
  m.reason = RejectReason{r.u8()};
  m.detail = UnsupportedDetail{r.u8()};
  m.app = r.app_version();
  m.retry_ms = r.u16();
  return finish(r, m);
}

DatagramResult<Config> read_config(ByteReader& r) {
  Config m;
  m.generation = r.u8();
  m.codec = r.u8();
  m.chroma = r.u8();
  m.bit_depth = r.u8();
  m.reserved_8 = r.u8();
  m.epoch = r.u8();
  m.frame_rate_centi = r.u16();
  m.width = r.u16();
  m.height = r.u16();
  m.max_width = r.u16();
  m.max_height = r.u16();
  m.max_frame_bytes = r.u32();
  m.bitrate_kbps = r.u32();
  m.reserved_28 = r.u32();
  m.report_interval_ms = r.u16();
  m.reserved_34 = r.u16();
  m.app = r.app_version();
  r.skip(2);
  m.reserved_44 = r.u8();
  r.skip(3);
  // A short or failed read is reported before the range check, so truncation never appears as
  // OutOfRange.
  if (!r.ok()) return std::unexpected(r.error());
  if (auto checked = check_config(m); !checked) return std::unexpected(checked.error());
  return m;
}

DatagramResult<Ping> read_ping(ByteReader& r) {
  Ping m;
  m.send_time = r.u32();
  m.round_trip_us = r.u32();
  m.pong_datagrams_echo = r.u32();
  m.datagrams_lost = r.u32();
  m.shards_rebuilt = r.u32();
  m.frames_fed = r.u32();
  m.frames_lost = r.u32();
  m.recovery_requests = r.u32();
  m.decode_median_us = r.u16();
  m.decode_p99_us = r.u16();
  r.skip(1);
  m.delivery_state = r.u8();
  m.reorderings = r.u16();
  m.epoch = r.u8();
  r.skip(3);
  return finish(r, m);
}

DatagramResult<Pong> read_pong(ByteReader& r) {
  Pong m;
  m.echoed_time = r.u32();
  m.hold_us = r.u16();
  m.flags = r.u8();
  m.generation = r.u8();
  m.last_frame = r.u32();
  m.datagrams_sent = r.u32();
  m.bitrate_kbps = r.u32();
  m.fec_percent = r.u8();
  m.viewer_count = r.u8();
  r.skip(2);
  return finish(r, m);
}

DatagramResult<RecoveryRequest> read_recovery_request(ByteReader& r) {
  RecoveryRequest m;
  m.newest_frame = r.u32();
  m.last_delivered = r.u32();
  m.flags = r.u8();
  m.reason = r.u8();
  m.epoch = r.u8();
  r.skip(1);
  return finish(r, m);
}

// The case numbers equal the DatagramKind values for Hello..Bye and Punch. Video, audio and sealed
// kinds fall into default just as any unknown byte does.
DatagramResult<Message> read_fixed_message(ByteReader& r, std::uint8_t kind, std::uint8_t version) {
  // Generic lambda: it turns any reader's result into the Message variant, passing errors through
  // unchanged.
  auto wrap = [](auto result) -> DatagramResult<Message> {
    if (!result) return std::unexpected(result.error());
    return Message{*result};
  };
  switch (kind) {
    case 1: return wrap(read_hello(r, version));
    case 2: return wrap(read_reject(r, version));
    case 3: return wrap(read_config(r));
    case 4: return wrap(read_ping(r));
    case 5: return wrap(read_pong(r));
    case 6: return wrap(read_recovery_request(r));
    // Bye has no separate reader: 2 value bytes and 2 pad bytes are read in place.
    case 7: {
      Bye m;
      m.reason = ByeReason{r.u8()};
      m.detail = UnsupportedDetail{r.u8()};
      r.skip(2);
      return wrap(finish(r, m));
    }
    case 10:
      r.skip(4);
      return wrap(finish(r, Punch{}));
    default: return std::unexpected(DatagramError::unknown_kind(kind));
  }
}

// This works because a Hello body begins with the token and the app version. Only those 22 body
// bytes are consumed, and anything after them is left unread.
DatagramResult<ForeignHello> read_foreign_hello(ByteReader& r, std::uint8_t version) {
  ForeignHello m;
  m.version = version;
  m.token = read_token(r);
  m.app = r.app_version();
  return finish(r, m);
}

// Whole characters are copied until the next one would pass byte 32, and the rest stays zero from
// the value-initialized field. With 31 ASCII bytes followed by a two-byte character, used is 31
// and have is 2; 33 exceeds 32, so the field ends with 31 bytes and one NUL.
NameField fill_name_field(std::string_view text) {
  NameField field{};
  std::size_t used = 0;
  while (used < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[used]);
    std::size_t len = 1;
    // Any byte below 0xC0, whether ASCII or a stray continuation byte, counts as a one-byte
    // character.
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    // A character cut short by the end of the text counts only its bytes that are there.
    std::size_t have = 1;
    // Only continuation bytes (10xxxxxx) extend the character, so a lead byte followed by a new
    // lead byte is copied alone.
    while (have < len && used + have < text.size() &&
           (static_cast<std::uint8_t>(text[used + have]) & 0xC0) == 0x80) {
      ++have;
    }
    if (used + have > field.size()) break;
    for (std::size_t i = 0; i < have; ++i) field[used + i] = static_cast<std::uint8_t>(text[used + i]);
    used += have;
  }
  return field;
}

// The view points into field, so it is valid only while field lives. An embedded NUL copied from
// the source text ends the name early.
std::string_view name_field_text(const NameField& field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return {reinterpret_cast<const char*>(field.data()), n};
}

// Checks run in a fixed order, and the first that fails names the detail: codec, chroma, bit
// depth, then picture size.
DecodeCheck check_decode_caps(const DecodeCaps& caps, std::uint8_t codec, std::uint8_t chroma,
                              std::uint8_t bit_depth, std::uint16_t width, std::uint16_t height) {
  const std::uint16_t mask = caps.format_mask;
  std::uint16_t codec_bits = 0;
  std::uint16_t chroma_bits = 0;
  int depth_bit = -1;
  // format_mask layout: bit 0 is codec 1 at chroma 1, 8-bit. Bits 1..4 are codec 2 at chroma 1/8,
  // 3/8, 1/10 and 3/10. Bits 5..6 are codec 3 at chroma 1/8 and 1/10. codec_bits and chroma_bits
  // are the unions of the matching bits. For codec 2, chroma 3, 10-bit with mask 0x0A, the codec
  // test passes but 0x14 & 0x0A is 0, so the result is UNSUPPORTED_CHROMA.
  switch (codec) {
    case 1:
      codec_bits = 0x01;
      if (chroma == 1) chroma_bits = 0x01;
      if (chroma == 1 && bit_depth == 8) depth_bit = 0;
      break;
    case 2:
      codec_bits = 0x1E;
      if (chroma == 1) chroma_bits = 0x0A;
      if (chroma == 3) chroma_bits = 0x14;
      if (chroma == 1 && bit_depth == 8) depth_bit = 1;
      if (chroma == 3 && bit_depth == 8) depth_bit = 2;
      if (chroma == 1 && bit_depth == 10) depth_bit = 3;
      if (chroma == 3 && bit_depth == 10) depth_bit = 4;
      break;
    case 3:
      codec_bits = 0x60;
      if (chroma == 1) chroma_bits = 0x60;
      if (chroma == 1 && bit_depth == 8) depth_bit = 5;
      if (chroma == 1 && bit_depth == 10) depth_bit = 6;
      break;
    default: break;
  }
  if ((mask & codec_bits) == 0) return {true, UNSUPPORTED_CODEC};
  if ((mask & chroma_bits) == 0) return {true, UNSUPPORTED_CHROMA};
  if (depth_bit < 0 || (mask & (1u << depth_bit)) == 0) return {true, UNSUPPORTED_BIT_DEPTH};
  // Reached only for codecs 1..3, because any other codec has codec_bits 0 and returns at the
  // first test. That keeps codec - 1 inside the three-entry array.
  const auto& limit = caps.codecs[static_cast<std::size_t>(codec - 1)];
  // A limit left at 0 rejects every nonzero size for that codec.
  if (width > limit.max_width || height > limit.max_height) return {true, UNSUPPORTED_SIZE};
  return {false, UNSUPPORTED_SIZE};
}

// Enum values are printed as their raw numbers, so unknown bytes format just as known ones do.
std::string fmt_app_version(const AppVersion& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }
std::string fmt_reject_reason(RejectReason reason) {
  return fmt::format("RejectReason({})", static_cast<unsigned>(reason));
}
std::string fmt_unsupported_detail(UnsupportedDetail d) {
  return fmt::format("UnsupportedDetail({})", static_cast<unsigned>(d));
}
std::string fmt_bye_reason(ByeReason reason) { return fmt::format("ByeReason({})", static_cast<unsigned>(reason)); }

}  // namespace glw
