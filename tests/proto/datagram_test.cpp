/*
 * Tests the datagram parser and encoder. A table drives parse_datagram through its checks in a
 * fixed order: prefix length, magic, version 0, sealed kinds, foreign Hello, Reject, plain kinds,
 * then unassigned kinds, at the boundary lengths each check uses. Further tests read the fields of
 * a foreign Hello, a Reject and both sealed header forms. Others pin the exact error texts and the
 * debug names of kinds. Each message kind is round-tripped through encode_message at its fixed
 * size, and encode_message must validate before it writes. Most inputs are built with the shared
 * datagram helper from a version, a kind byte and a length.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "proto/datagram.hpp"
#include "wire_support.hpp"

namespace glw {
namespace {

using test::datagram;

// A valid Config datagram of `size` bytes.
std::vector<std::uint8_t> config_datagram(std::size_t size) {
  // Encodes a full Config, then cuts it short or zero-extends it, so 47 loses its tail and 1201
  // gains one zero byte.
  std::vector<std::uint8_t> out(1200);
  const auto n = encode_message(Config{}, out);
  EXPECT_TRUE(n.has_value());
  out.resize(size);
  return out;
}

// Each case's expected error pins which check fires first. For example, a 1201-byte Config at
// version 3 must give TooLong, not a version error, because plain kinds check length before
// version.
TEST(ParseDatagram, AppliesItsRulesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<DatagramError> error;  // none: parses
  } cases[] = {
      // 1: shorter than the prefix
      {"empty", {}, DatagramError::Short},
      {"three bytes", {'g', 'l', 2}, DatagramError::Short},
      // 2: magic
      {"bad magic", {'g', 'x', 2, 4}, DatagramError::BadMagic},
      {"bad magic before version 0", {'G', 'l', 0, 4}, DatagramError::BadMagic},
      // 3: version 0 whatever the kind
      {"version 0 unassigned kind", datagram(0, 9, 100), DatagramError::version(0)},
      {"version 0 sealed", datagram(0, 128, 100), DatagramError::version(0)},
      {"version 0 hello", datagram(0, 1, 1200), DatagramError::version(0)},
      {"version 0 reject", datagram(0, 2, 14), DatagramError::version(0)},
      // 4: sealed kinds: version, then the sealed header reader
      {"sealed host version 1", datagram(1, 128, 100), DatagramError::version(1)},
      {"sealed viewer version 3", datagram(3, 129, 100), DatagramError::version(3)},
      {"sealed host 27 bytes", datagram(2, 128, 27), DatagramError::Short},
      {"sealed host 32 bytes", datagram(2, 128, 32), std::nullopt},
      {"sealed host 1228 bytes", datagram(2, 128, 1228), std::nullopt},
      {"sealed host 1229 bytes", datagram(2, 128, 1229), DatagramError::TooLong},
      {"sealed viewer 31 bytes", datagram(2, 129, 31), DatagramError::Short},
      {"sealed viewer 35 bytes", datagram(2, 129, 35), DatagramError::Short},
      {"sealed viewer 36 bytes", datagram(2, 129, 36), std::nullopt},
      {"sealed viewer 1232 bytes", datagram(2, 129, 1232), std::nullopt},
      {"sealed viewer 1233 bytes", datagram(2, 129, 1233), DatagramError::TooLong},
      // 5: a Hello of another version
      {"foreign hello 25 bytes", datagram(3, 1, 25), DatagramError::Short},
      {"foreign hello 26 bytes", datagram(3, 1, 26), std::nullopt},
      {"foreign hello 2000 bytes", datagram(3, 1, 2000), std::nullopt},
      // 6: Reject at any non-zero version and length
      {"reject 13 bytes", datagram(7, 2, 13), DatagramError::Short},
      {"reject version 7 1500 bytes", datagram(7, 2, 1500), std::nullopt},
      {"reject version 2 14 bytes", datagram(2, 2, 14), std::nullopt},
      // 7: plain kinds: length limit, version, fixed size, then the reader
      {"config 1201 bytes", config_datagram(1201), DatagramError::TooLong},
      {"config 1201 bytes version 3", datagram(3, 3, 1201), DatagramError::TooLong},
      {"ping version 3", datagram(3, 4, 48), DatagramError::version(3)},
      {"hello 91 bytes", datagram(2, 1, 91), DatagramError::Short},
      {"hello 92 bytes", datagram(2, 1, 92), std::nullopt},
      {"config 47 bytes", config_datagram(47), DatagramError::Short},
      {"config 48 bytes", config_datagram(48), std::nullopt},
      {"config 1200 bytes", config_datagram(1200), std::nullopt},
      {"config all zero", datagram(2, 3, 48), DatagramError::OutOfRange},
      {"ping 47 bytes", datagram(2, 4, 47), DatagramError::Short},
      {"ping 48 bytes", datagram(2, 4, 48), std::nullopt},
      {"pong 27 bytes", datagram(2, 5, 27), DatagramError::Short},
      {"pong 28 bytes", datagram(2, 5, 28), std::nullopt},
      {"recovery 15 bytes", datagram(2, 6, 15), DatagramError::Short},
      {"recovery 16 bytes", datagram(2, 6, 16), std::nullopt},
      {"bye 7 bytes", datagram(2, 7, 7), DatagramError::Short},
      {"bye 8 bytes", datagram(2, 7, 8), std::nullopt},
      {"punch 7 bytes", datagram(2, 10, 7), DatagramError::Short},
      {"punch 1200 bytes", datagram(2, 10, 1200), std::nullopt},
      {"video 23 bytes", datagram(2, 64, 23), DatagramError::Short},
      {"video zero header", datagram(2, 64, 24), DatagramError::OutOfRange},
      {"audio 15 bytes", datagram(2, 65, 15), DatagramError::Short},
      {"audio zero frames", datagram(2, 65, 16), DatagramError::OutOfRange},
      // 8: unassigned kinds: length limit, version, then unknown
      {"kind 9 1201 bytes", datagram(2, 9, 1201), DatagramError::TooLong},
      {"kind 9 version 3", datagram(3, 9, 100), DatagramError::version(3)},
      {"kind 9", datagram(2, 9, 100), DatagramError::unknown_kind(9)},
      {"kind 0", datagram(2, 0, 4), DatagramError::unknown_kind(0)},
      {"kind 8", datagram(2, 8, 4), DatagramError::unknown_kind(8)},
      {"kind 11", datagram(2, 11, 4), DatagramError::unknown_kind(11)},
      {"kind 63", datagram(2, 63, 4), DatagramError::unknown_kind(63)},
      {"kind 66", datagram(2, 66, 4), DatagramError::unknown_kind(66)},
      {"kind 127", datagram(2, 127, 4), DatagramError::unknown_kind(127)},
      {"kind 130", datagram(2, 130, 4), DatagramError::unknown_kind(130)},
      {"kind 255", datagram(2, 255, 4), DatagramError::unknown_kind(255)},
  };
  // ASSERT_FALSE stops the test at the first case that should fail but parses.
  for (const auto& c : cases) {
    const auto parsed = parse_datagram(c.bytes);
    if (c.error) {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), *c.error) << c.name << ": " << parsed.error().text();
    } else {
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().text();
    }
  }
}

TEST(ParseDatagram, ReadsForeignHelloAndRejectWithTheirVersion) {
  auto hello = datagram(3, 1, 2000);
  // Bytes 4 to 19 hold the 16-byte token and offsets 20, 22 and 24 the three 16-bit app version
  // parts. That gives 4 + 16 + 6 = 26, the shortest foreign Hello the table accepts.
  for (std::size_t i = 0; i < 16; ++i) hello[4 + i] = static_cast<std::uint8_t>(0xA0 + i);
  test::put_u16(hello, 20, 1);
  test::put_u16(hello, 22, 2);
  test::put_u16(hello, 24, 3);
  const auto parsed = parse_datagram(hello);
  ASSERT_TRUE(parsed.has_value());
  const auto& foreign = std::get<ForeignHello>(*parsed);
  EXPECT_EQ(foreign.version, 3);
  EXPECT_EQ(foreign.token.bytes[0], 0xA0);
  EXPECT_EQ(foreign.token.bytes[15], 0xAF);
  EXPECT_EQ(foreign.app, (AppVersion{1, 2, 3}));

  auto reject = datagram(7, 2, 1500);
  // The reason byte sits at offset 4 and the 16-bit retry time at offset 12, so 12 + 2 = 14 is the
  // shortest Reject.
  reject[4] = 3;
  test::put_u16(reject, 12, 2000);
  const auto parsed_reject = parse_datagram(reject);
  ASSERT_TRUE(parsed_reject.has_value());
  // A Reject comes back inside the Message alternative, while ForeignHello and SealedHeader are
  // direct alternatives of the parse result.
  const auto& r = std::get<Reject>(std::get<Message>(*parsed_reject));
  EXPECT_EQ(r.version, 7);
  EXPECT_EQ(r.reason, REJECT_FULL);
  EXPECT_EQ(r.retry_ms, 2000);
}

TEST(ParseDatagram, ReadsSealedHeaders) {
  auto host = datagram(2, 128, 32);
  // The top byte of the 8-byte field at offset 4 is the selector (1 here), and the bits below it
  // hold the packet number. Selector 2 is refused as out of range further down.
  test::put_u64(host, 4, (std::uint64_t{1} << 56) | 0x1234);
  auto parsed = parse_datagram(host);
  ASSERT_TRUE(parsed.has_value());
  auto h = std::get<SealedHeader>(*parsed);
  EXPECT_EQ(h.form, SealedForm::Host);
  EXPECT_EQ(h.selector, 1);
  EXPECT_EQ(h.packet_number, 0x1234u);
  // The inner length is the total less the header and 16 more bytes: 32 − 12 − 16 = 4 for the host
  // form here.
  EXPECT_EQ(h.header_length, 12);
  EXPECT_EQ(h.inner_length, 4);

  test::put_u64(host, 4, std::uint64_t{2} << 56);
  EXPECT_EQ(parse_datagram(host).error(), DatagramError::OutOfRange);
  // Eleven bytes is one short of the 12-byte host header.
  EXPECT_EQ(read_sealed_header(128, std::span(host).first(11)).error(), DatagramError::Short);
  // The sealed reader refuses a non-sealed kind byte as unknown instead of reading it.
  EXPECT_EQ(read_sealed_header(64, host).error(), DatagramError::unknown_kind(64));

  auto viewer = datagram(2, 129, 1232);
  test::put_u64(viewer, 4, 0x0102030405060708ull);
  test::put_u32(viewer, 12, 77);
  parsed = parse_datagram(viewer);
  ASSERT_TRUE(parsed.has_value());
  h = std::get<SealedHeader>(*parsed);
  EXPECT_EQ(h.form, SealedForm::Viewer);
  EXPECT_EQ(h.instance_id, 0x0102030405060708ull);
  EXPECT_EQ(h.counter, 77u);
  EXPECT_EQ(h.header_length, 16);
  // 1232 − 16 − 16 = 1200, the longest inner length either form allows. The host form's 1228-byte
  // limit gives 1228 − 12 − 16 = 1200 as well.
  EXPECT_EQ(h.inner_length, 1200);
}

TEST(DatagramError, HasExactTexts) {
  EXPECT_EQ(DatagramError(DatagramError::Short).text(), "datagram shorter than its fixed part");
  // Message texts are compared exactly, including the build's version 2 and the 1200-byte limit.
  EXPECT_EQ(DatagramError(DatagramError::TooLong).text(), "datagram longer than 1200 bytes");
  EXPECT_EQ(DatagramError(DatagramError::BadMagic).text(), "datagram does not start with the magic bytes");
  EXPECT_EQ(DatagramError::version(3).text(), "protocol version 3, this build speaks 2");
  EXPECT_EQ(DatagramError::unknown_kind(9).text(), "unknown datagram kind 0x09");
  // Kinds print as two lowercase hex digits.
  EXPECT_EQ(DatagramError::unknown_kind(0xAB).text(), "unknown datagram kind 0xab");
  EXPECT_EQ(DatagramError(DatagramError::OutOfRange).text(), "field out of range");
  EXPECT_EQ(DatagramError(DatagramError::LengthMismatch).text(), "payload length does not match the header");
  EXPECT_EQ(DatagramError(DatagramError::BufferTooSmall).text(), "output buffer too small");
  // fmt formatting produces the same text as text().
  EXPECT_EQ(fmt::format("{}", DatagramError::version(0)), "protocol version 0, this build speaks 2");
}

TEST(DatagramKind, DebugFormIsTheVariantName) {
  EXPECT_EQ(fmt_datagram_kind(DatagramKind::Hello), "Hello");
  EXPECT_EQ(fmt_datagram_kind(DatagramKind::RecoveryRequest), "RecoveryRequest");
  EXPECT_EQ(fmt_datagram_kind(DatagramKind::Punch), "Punch");
  EXPECT_EQ(fmt_datagram_kind(DatagramKind::SealedViewer), "SealedViewer");
  // Unassigned kind values fall back to the enum name with the number in parentheses.
  EXPECT_EQ(fmt_datagram_kind(DatagramKind{9}), "DatagramKind(9)");
}

TEST(EncodeMessage, WritesEachKindAtItsSize) {
  Hello probe;
  probe.flags = HELLO_FLAG_PROBE;
  struct Case {
    Message message;
    std::size_t size;
    std::uint8_t kind;
  } cases[] = {
      {Hello{}, 1200, 1},           {probe, 92, 1}, {Reject{}, 14, 2},         {Config{}, 1200, 3},
      {Ping{}, 48, 4},              {Pong{}, 28, 5}, {RecoveryRequest{}, 16, 6}, {Bye{}, 8, 7},
      {Punch{}, 8, 10},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 1300> out;
    // The 0xEE fill shows any write past the reported size. The array's 1300 bytes leave out[1200]
    // valid for the largest kinds.
    out.fill(0xEE);
    const auto n = encode_message(c.message, out);
    ASSERT_TRUE(n.has_value()) << static_cast<int>(c.kind);
    EXPECT_EQ(*n, c.size);
    EXPECT_EQ(out[0], 'g');
    EXPECT_EQ(out[1], 'l');
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[3], c.kind);
    EXPECT_EQ(out[c.size], 0xEE) << "wrote past its size";
    // Exactly the fixed size is enough; one byte less is not.
    std::vector<std::uint8_t> exact(c.size);
    // Encoding into a buffer of exactly the fixed size returns that size.
    EXPECT_EQ(encode_message(c.message, exact), c.size);
    std::vector<std::uint8_t> short_buffer(c.size - 1);
    EXPECT_EQ(encode_message(c.message, short_buffer).error(), DatagramError::BufferTooSmall);
    // And it parses back to the same message.
    const auto parsed = parse_datagram(std::span(out).first(*n));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // Parsing the encoded bytes must give a message equal to the one encoded.
    EXPECT_EQ(std::get<Message>(*parsed), c.message) << static_cast<int>(c.kind);
  }
}

TEST(EncodeMessage, RefusesVersionZeroAndBadConfigBeforeWriting) {
  Hello hello;
  hello.version = 0;
  std::array<std::uint8_t, 1200> out{};
  EXPECT_EQ(encode_message(hello, out).error(), DatagramError::version(0));
  Reject reject;
  reject.version = 0;
  EXPECT_EQ(encode_message(reject, out).error(), DatagramError::version(0));
  Config config;
  // An epoch of 0 is out of range, matching the parser's refusal of an all-zero Config.
  config.epoch = 0;
  out.fill(0x55);
  EXPECT_EQ(encode_message(config, out).error(), DatagramError::OutOfRange);
  // The first byte still holds 0x55, so validation happened before any byte was written.
  EXPECT_EQ(out[0], 0x55);
  // A range violation wins over a small buffer.
  std::array<std::uint8_t, 10> tiny{};
  EXPECT_EQ(encode_message(config, tiny).error(), DatagramError::OutOfRange);
  // A Reject keeps its own version byte; other messages are written with 2.
  reject.version = 9;
  ASSERT_TRUE(encode_message(reject, out).has_value());
  EXPECT_EQ(out[2], 9);
}

}  // namespace
}  // namespace glw
