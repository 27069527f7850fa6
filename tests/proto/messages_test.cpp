/*
 * Tests control-message encoding: encode_message lays out each Message variant at fixed offsets
 * after a 4-byte header, and parse_datagram turns those bytes back into the same variant. The
 * checks read offsets with load_u16/load_u32 and show which fields the writer masks while the
 * reader keeps them as sent. They also show that Config's range rules apply on both sides. The
 * name field, the decode-capability check and the debug formatters are tested separately.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "proto/cursor.hpp"
#include "proto/datagram.hpp"
#include "wire_support.hpp"

namespace glw {
namespace {

// Encodes into a 1200-byte buffer and trims it to the returned length; on failure the test is
// marked failed and an empty vector comes back.
std::vector<std::uint8_t> encode(const Message& m) {
  std::vector<std::uint8_t> out(1200);
  const auto n = encode_message(m, out);
  EXPECT_TRUE(n.has_value()) << n.error().text();
  out.resize(n.value_or(0));
  return out;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return load_u16(&b[at]); }
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) { return load_u32(&b[at]); }

// Unwraps the Message alternative; a failed parse is recorded as a test failure before value() is
// reached.
Message parse_control(const std::vector<std::uint8_t>& bytes) {
  const auto parsed = parse_datagram(bytes);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  return std::get<Message>(parsed.value());
}

// Each case changes one field of a valid base Config, testing each bound and the value one step
// past it. The inclusive ranges shown are: epoch 1-255, frame_rate_centi 100-24000, max_width and
// max_height 16-8192, width and height from 16 up to their max, max_frame_bytes 65536-8388608,
// report_interval_ms 100-1000, and reserved_34 2000-30000.
TEST(Config, EveryBoundPassesAndEachStepBeyondFails) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    bool valid;
  } cases[] = {
      {"epoch 0", [](Config& c) { c.epoch = 0; }, false},
      {"epoch 1", [](Config& c) { c.epoch = 1; }, true},
      {"epoch 255", [](Config& c) { c.epoch = 255; }, true},
      {"frame rate 99", [](Config& c) { c.frame_rate_centi = 99; }, false},
      {"frame rate 100", [](Config& c) { c.frame_rate_centi = 100; }, true},
      {"frame rate 24000", [](Config& c) { c.frame_rate_centi = 24000; }, true},
      {"frame rate 24001", [](Config& c) { c.frame_rate_centi = 24001; }, false},
      {"max width 15", [](Config& c) { c.max_width = 15; c.width = 15; }, false},
      {"max width 16", [](Config& c) { c.max_width = 16; c.width = 16; }, true},
      {"max width 8192", [](Config& c) { c.max_width = 8192; }, true},
      {"max width 8193", [](Config& c) { c.max_width = 8193; c.width = 16; }, false},
      {"max height 15", [](Config& c) { c.max_height = 15; c.height = 15; }, false},
      {"max height 16", [](Config& c) { c.max_height = 16; c.height = 16; }, true},
      {"max height 8192", [](Config& c) { c.max_height = 8192; }, true},
      {"max height 8193", [](Config& c) { c.max_height = 8193; }, false},
      {"width 15", [](Config& c) { c.width = 15; }, false},
      {"width 16", [](Config& c) { c.width = 16; }, true},
      {"width = max", [](Config& c) { c.max_width = 1920; c.width = 1920; }, true},
      {"width max + 1", [](Config& c) { c.max_width = 1920; c.width = 1921; }, false},
      {"height 15", [](Config& c) { c.height = 15; }, false},
      {"height 16", [](Config& c) { c.height = 16; }, true},
      {"height = max", [](Config& c) { c.max_height = 1080; c.height = 1080; }, true},
      {"height max + 1", [](Config& c) { c.max_height = 1080; c.height = 1081; }, false},
      {"largest frame 65535", [](Config& c) { c.max_frame_bytes = 65535; }, false},
      {"largest frame 65536", [](Config& c) { c.max_frame_bytes = 65536; }, true},
      {"largest frame 8388608", [](Config& c) { c.max_frame_bytes = 8388608; }, true},
      {"largest frame 8388609", [](Config& c) { c.max_frame_bytes = 8388609; }, false},
      {"report 99", [](Config& c) { c.report_interval_ms = 99; }, false},
      {"report 100", [](Config& c) { c.report_interval_ms = 100; }, true},
      {"report 1000", [](Config& c) { c.report_interval_ms = 1000; }, true},
      {"report 1001", [](Config& c) { c.report_interval_ms = 1001; }, false},
      {"offset 34 1999", [](Config& c) { c.reserved_34 = 1999; }, false},
      {"offset 34 2000", [](Config& c) { c.reserved_34 = 2000; }, true},
      {"offset 34 30000", [](Config& c) { c.reserved_34 = 30000; }, true},
      {"offset 34 30001", [](Config& c) { c.reserved_34 = 30001; }, false},
  };
  for (const auto& c : cases) {
    Config config;
    // The base sizes sit well inside their limits, and cases that lower a max also lower width or
    // height, so only the field under test breaks a rule.
    config.max_width = 3840;
    config.max_height = 2160;
    config.width = 1920;
    config.height = 1080;
    c.change(config);
    std::array<std::uint8_t, 1200> out{};
    const auto encoded = encode_message(config, out);
    EXPECT_EQ(encoded.has_value(), c.valid) << c.name;
    // The reader applies the same rule: write the fields unchecked and parse.
    ByteWriter w{std::span<std::uint8_t>(out).subspan(4)};
    write_config(w, config);
    out[0] = 'g';
    out[1] = 'l';
    out[2] = 2;
    out[3] = 3;
    const auto parsed = parse_datagram(out);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    // Both sides must refuse with the same error, not just fail.
    if (!c.valid) {
      EXPECT_EQ(encoded.error(), DatagramError::OutOfRange) << c.name;
      EXPECT_EQ(parsed.error(), DatagramError::OutOfRange) << c.name;
    } else {
      EXPECT_EQ(std::get<Config>(std::get<Message>(*parsed)), config) << c.name;
    }
  }
}

// Hello layout: token 4-19, app version u16s at 20/22/24, flags 26, wants 28, codec_mask 32, max
// size 38/40, monitor size 46/48, refresh 50, bitrate cap 52, join_id 56, and a 32-byte name at
// 60-91. The writer keeps only flag bit 0, wants bits 0-1 and codec_mask bits 0-6.
TEST(Hello, LaysOutEveryFieldAndPadsUnlessProbe) {
  Hello m;
  for (std::size_t i = 0; i < 16; ++i) m.token.bytes[i] = static_cast<std::uint8_t>(i + 1);
  m.app = {0, 1, 0};
  m.flags = 0xFFFE;  // no probe bit: only bit 0 is written
  m.wants = 0xFF;
  m.codec_mask = 0xFF;
  m.max_width = 3840;
  m.max_height = 2160;
  m.monitor_width = 2560;
  m.monitor_height = 1440;
  m.refresh_centihertz = 14400;
  m.bitrate_cap_kbps = 50000;
  m.join_id = 0xDEADBEEF;
  m.name = fill_name_field("DESKTOP-1");
  const auto b = encode(m);
  // Without the probe bit the message is zero-padded to a full 1200 bytes.
  ASSERT_EQ(b.size(), 1200u);
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[19], 16);
  EXPECT_EQ(u16_at(b, 20), 0);
  EXPECT_EQ(u16_at(b, 22), 1);
  EXPECT_EQ(u16_at(b, 24), 0);
  EXPECT_EQ(u16_at(b, 26), 0);
  EXPECT_EQ(u32_at(b, 28), 3u);
  EXPECT_EQ(u16_at(b, 32), 0x7F);
  EXPECT_EQ(u32_at(b, 34), 0u);
  EXPECT_EQ(u16_at(b, 38), 3840);
  EXPECT_EQ(u16_at(b, 40), 2160);
  EXPECT_EQ(u32_at(b, 42), 0u);
  EXPECT_EQ(u16_at(b, 46), 2560);
  EXPECT_EQ(u16_at(b, 48), 1440);
  EXPECT_EQ(u16_at(b, 50), 14400);
  EXPECT_EQ(u32_at(b, 52), 50000u);
  EXPECT_EQ(u32_at(b, 56), 0xDEADBEEFu);
  EXPECT_EQ(b[60], 'D');
  EXPECT_EQ(b[68], '1');
  for (std::size_t i = 69; i < 1200; ++i) ASSERT_EQ(b[i], 0) << i;

  // Readers take the whole field as sent.
  auto raw = b;
  // The reader does not mask: wants 0xF0, which the writer would reduce to 0, comes back as 0xF0.
  test::put_u32(raw, 28, 0xF0);
  const auto read = std::get<Hello>(parse_control(raw));
  EXPECT_EQ(read.wants, 0xF0u);
  EXPECT_EQ(read.codec_mask, 0x7F);
  EXPECT_EQ(name_field_text(read.name), "DESKTOP-1");

  m.flags = 0xFFFF;
  // With bit 0 set, the message ends after the name field at 92 bytes, with no padding.
  const auto probe = encode(m);
  EXPECT_EQ(probe.size(), 92u);
  EXPECT_EQ(u16_at(probe, 26), 1);
  EXPECT_TRUE(std::get<Hello>(parse_control(probe)).probe());

  // The buffer must fit the chosen length: 1199 bytes is too small for a padded Hello, while 92
  // bytes is enough for a probe.
  std::array<std::uint8_t, 1199> almost{};
  m.flags = 0;
  EXPECT_EQ(encode_message(m, almost).error(), DatagramError::BufferTooSmall);
  std::array<std::uint8_t, 92> probe_room{};
  m.flags = 1;
  EXPECT_EQ(encode_message(m, probe_room), 92u);
}

TEST(Reject, LaysOutItsFields) {
  const Reject m{2, REJECT_UNSUPPORTED, UNSUPPORTED_SIZE, {1, 2, 3}, 0};
  // Reject is 14 bytes; the round trip compares the whole struct, so fields not checked by offset
  // are covered too.
  const auto b = encode(m);
  ASSERT_EQ(b.size(), 14u);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(b[5], 4);
  EXPECT_EQ(u16_at(b, 6), 1);
  EXPECT_EQ(u16_at(b, 8), 2);
  EXPECT_EQ(u16_at(b, 10), 3);
  EXPECT_EQ(std::get<Reject>(parse_control(b)), m);
}

// Config layout: six single bytes at 4-9, then u16 frame rate and sizes at 10-18, u32
// max_frame_bytes at 20 and bitrate at 24, reserved_28 at 28, u16 report at 32, reserved_34 at 34,
// app version u16s at 36-41, a zero u16 at 42 and reserved_44 at 44. Both reserved fields keep
// only bit 0, so 0xFF is written and parsed back as 1.
TEST(Config, LaysOutItsFieldsAndPadsTo1200) {
  Config m;
  m.generation = 7;
  m.codec = 2;
  m.chroma = 3;
  m.bit_depth = 10;
  m.reserved_8 = 1;
  m.epoch = 9;
  m.frame_rate_centi = 6000;
  m.width = 1920;
  m.height = 1080;
  m.max_width = 2560;
  m.max_height = 1440;
  m.max_frame_bytes = 2097152;
  m.bitrate_kbps = 20000;
  m.reserved_28 = 0xFF;
  m.report_interval_ms = 250;
  m.reserved_34 = 5000;
  m.app = {4, 5, 6};
  m.reserved_44 = 0xFF;
  const auto b = encode(m);
  ASSERT_EQ(b.size(), 1200u);
  const std::uint8_t head[] = {7, 2, 3, 10, 1, 9};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(b[4 + i], head[i]);
  EXPECT_EQ(u16_at(b, 10), 6000);
  EXPECT_EQ(u16_at(b, 12), 1920);
  EXPECT_EQ(u16_at(b, 14), 1080);
  EXPECT_EQ(u16_at(b, 16), 2560);
  EXPECT_EQ(u16_at(b, 18), 1440);
  EXPECT_EQ(u32_at(b, 20), 2097152u);
  EXPECT_EQ(u32_at(b, 24), 20000u);
  EXPECT_EQ(u32_at(b, 28), 1u);
  EXPECT_EQ(u16_at(b, 32), 250);
  EXPECT_EQ(u16_at(b, 34), 5000);
  EXPECT_EQ(u16_at(b, 36), 4);
  EXPECT_EQ(u16_at(b, 40), 6);
  EXPECT_EQ(u16_at(b, 42), 0);
  EXPECT_EQ(b[44], 1);
  for (std::size_t i = 45; i < 1200; ++i) ASSERT_EQ(b[i], 0) << i;
  auto expected = m;
  expected.reserved_28 = 1;
  expected.reserved_44 = 1;
  EXPECT_EQ(std::get<Config>(parse_control(b)), expected);
}

TEST(Ping, LaysOutItsFields) {
  const Ping m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2, 11, 12};
  // Ping is 48 bytes, and the first eight values sit in order as u32s at 4-32.
  const auto b = encode(m);
  ASSERT_EQ(b.size(), 48u);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(u32_at(b, 4 + 4 * i), i + 1);
  EXPECT_EQ(u16_at(b, 36), 9);
  EXPECT_EQ(u16_at(b, 38), 10);
  EXPECT_EQ(b[40], 0);
  EXPECT_EQ(b[41], 2);
  EXPECT_EQ(u16_at(b, 42), 11);
  EXPECT_EQ(b[44], 12);
  EXPECT_EQ(std::get<Ping>(parse_control(b)), m);
}

TEST(Pong, LaysOutItsFieldsAndMasksFlags) {
  const Pong m{0x11223344, 500, 7, 3, 99, 1000, 20000, 10, 8};
  // Pong is 28 bytes; the flags at offset 10 keep bits 0-1, so 7 is written and read back as 3.
  const auto b = encode(m);
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(u32_at(b, 4), 0x11223344u);
  EXPECT_EQ(u16_at(b, 8), 500);
  EXPECT_EQ(b[10], 3);  // 7 written as 3
  EXPECT_EQ(b[11], 3);
  EXPECT_EQ(u32_at(b, 12), 99u);
  EXPECT_EQ(u32_at(b, 16), 1000u);
  EXPECT_EQ(u32_at(b, 20), 20000u);
  EXPECT_EQ(b[24], 10);
  EXPECT_EQ(b[25], 8);
  auto expected = m;
  expected.flags = 3;
  EXPECT_EQ(std::get<Pong>(parse_control(b)), expected);
}

TEST(RecoveryRequest, LaysOutItsFieldsAndMasksFlags) {
  const RecoveryRequest m{500, 480, 0xFF, 4, 3};
  // RecoveryRequest is 16 bytes; 0xFF is written as 3 at offset 12, and offset 15 stays zero.
  const auto b = encode(m);
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(u32_at(b, 4), 500u);
  EXPECT_EQ(u32_at(b, 8), 480u);
  EXPECT_EQ(b[12], 3);
  EXPECT_EQ(b[13], 4);
  EXPECT_EQ(b[14], 3);
  EXPECT_EQ(b[15], 0);
}

TEST(ByeAndPunch, LayOutTheirFields) {
  const Bye bye{BYE_UNSUPPORTED, UNSUPPORTED_CHROMA};
  // Bye and Punch are each 8 bytes; Punch writes a zero u32 at offset 4.
  const auto b = encode(bye);
  ASSERT_EQ(b.size(), 8u);
  EXPECT_EQ(b[4], 4);
  EXPECT_EQ(b[5], 2);
  EXPECT_EQ(std::get<Bye>(parse_control(b)), bye);
  const auto p = encode(Punch{});
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(u32_at(p, 4), 0u);
  // Open value types carry any byte.
  auto odd = b;
  // An arbitrary reason byte, 3, parses as ByeReason{3}, so reasons are not checked against a
  // list.
  odd[4] = 3;
  EXPECT_EQ(std::get<Bye>(parse_control(odd)).reason, ByeReason{3});
}

TEST(NameField, KeepsWholeCharactersWithin32Bytes) {
  // The name field is 32 bytes. fill_name_field stops at 32 bytes without splitting a multi-byte
  // sequence and zero-fills the rest. name_field_text reads up to the first zero, or all 32 bytes
  // if there is none.
  const auto forty = fill_name_field("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
  EXPECT_EQ(name_field_text(forty), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  // 31 ASCII bytes then a 3-byte character: it does not fit and is left out.
  const std::string text = std::string(31, 'x') + "\xE4\xB8\xAD";
  const auto cut = fill_name_field(text);
  EXPECT_EQ(name_field_text(cut), std::string(31, 'x'));
  // The byte freed by dropping the sequence is zero, not a partial byte of it.
  EXPECT_EQ(cut[31], 0);
  // 29 + 3 fits exactly.
  const auto exact = fill_name_field(std::string(29, 'y') + "\xE4\xB8\xAD");
  EXPECT_EQ(name_field_text(exact), std::string(29, 'y') + "\xE4\xB8\xAD");
  EXPECT_EQ(name_field_text(fill_name_field("")), "");
  EXPECT_EQ(name_field_text(fill_name_field("PC")), "PC");
  // A field with no zero byte reads back as all 32 bytes.
  NameField full;
  full.fill('z');
  EXPECT_EQ(name_field_text(full).size(), 32u);
}

TEST(DecodeCaps, FirstFailingStepDecides) {
  // check_decode_caps returns {unsupported, detail}. The cases show the steps run codec, chroma,
  // bit depth, then size, and the first failure decides. A passing format reports false with
  // UNSUPPORTED_SIZE, the last step reached. codecs[codec - 1] holds an inclusive size limit, so
  // 3840x2160 passes and one more pixel in either direction fails.
  DecodeCaps caps;
  caps.format_mask = 1u << 1;  // HEVC 4:2:0 8-bit
  caps.codecs[1] = {3840, 2160};
  struct Case {
    std::uint8_t codec, chroma, depth;
    std::uint16_t width, height;
    DecodeCheck expected;
  } cases[] = {
      {2, 1, 8, 3840, 2160, {false, UNSUPPORTED_SIZE}},
      {2, 1, 8, 3841, 2160, {true, UNSUPPORTED_SIZE}},
      {2, 1, 8, 3840, 2161, {true, UNSUPPORTED_SIZE}},
      {2, 1, 12, 16, 16, {true, UNSUPPORTED_BIT_DEPTH}},
      {2, 1, 10, 16, 16, {true, UNSUPPORTED_BIT_DEPTH}},
      {2, 3, 8, 16, 16, {true, UNSUPPORTED_CHROMA}},
      {2, 2, 8, 16, 16, {true, UNSUPPORTED_CHROMA}},
      {0, 1, 8, 16, 16, {true, UNSUPPORTED_CODEC}},
      {1, 1, 8, 16, 16, {true, UNSUPPORTED_CODEC}},
      {3, 1, 8, 16, 16, {true, UNSUPPORTED_CODEC}},
      {4, 1, 8, 16, 16, {true, UNSUPPORTED_CODEC}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_decode_caps(caps, c.codec, c.chroma, c.depth, c.width, c.height), c.expected)
        << int(c.codec) << " " << int(c.chroma) << " " << int(c.depth) << " " << c.width << "x" << c.height;
  }
  // Even with mask 0x7F, codec 1 at 10-bit or chroma 3 and codec 3 at chroma 3 fail, so each mask
  // bit covers one codec, chroma and depth combination rather than all of them.
  DecodeCaps all;
  all.format_mask = 0x7F;
  all.codecs = {{{1920, 1080}, {8192, 8192}, {4096, 4096}}};
  EXPECT_EQ(check_decode_caps(all, 1, 1, 8, 1920, 1080), (DecodeCheck{false, UNSUPPORTED_SIZE}));
  EXPECT_EQ(check_decode_caps(all, 1, 1, 10, 16, 16), (DecodeCheck{true, UNSUPPORTED_BIT_DEPTH}));
  EXPECT_EQ(check_decode_caps(all, 1, 3, 8, 16, 16), (DecodeCheck{true, UNSUPPORTED_CHROMA}));
  EXPECT_EQ(check_decode_caps(all, 2, 3, 10, 8192, 8192), (DecodeCheck{false, UNSUPPORTED_SIZE}));
  EXPECT_EQ(check_decode_caps(all, 3, 1, 10, 4097, 16), (DecodeCheck{true, UNSUPPORTED_SIZE}));
  EXPECT_EQ(check_decode_caps(all, 3, 3, 8, 16, 16), (DecodeCheck{true, UNSUPPORTED_CHROMA}));
  DecodeCaps deep;
  // With only the 10-bit bit set for codec 2, an 8-bit stream fails at bit depth, not chroma,
  // because that codec and chroma pair is present at another depth.
  deep.format_mask = 1u << 3;  // HEVC 4:2:0 10-bit only
  deep.codecs[1] = {4096, 4096};
  EXPECT_EQ(check_decode_caps(deep, 2, 1, 8, 16, 16), (DecodeCheck{true, UNSUPPORTED_BIT_DEPTH}));
  EXPECT_EQ(check_decode_caps(deep, 2, 1, 10, 16, 16), (DecodeCheck{false, UNSUPPORTED_SIZE}));
}

TEST(ValueTypes, HaveTheirDebugForms) {
  // Value types print as TypeName(number), named constants included, and app versions print as
  // dotted decimals up to 65535.
  EXPECT_EQ(fmt_reject_reason(RejectReason{9}), "RejectReason(9)");
  EXPECT_EQ(fmt_reject_reason(REJECT_FULL), "RejectReason(3)");
  EXPECT_EQ(fmt_unsupported_detail(UNSUPPORTED_SIZE), "UnsupportedDetail(4)");
  EXPECT_EQ(fmt_bye_reason(BYE_LEAVE), "ByeReason(1)");
  EXPECT_EQ(fmt_app_version({0, 1, 0}), "0.1.0");
  EXPECT_EQ(fmt_app_version({65535, 2, 30}), "65535.2.30");
}

}  // namespace
}  // namespace glw
