/*
 * Exercises the Video and Audio datagram codec: the header writers, the shard-index rule,
 * parse_datagram's length checks and fragment_frame. Each test writes with the library, reads
 * bytes back at fixed offsets with load_u16/load_u32, then parses the result. Invalid inputs are
 * also built by hand with the test:: helpers, so the parser's checks are tested apart from the
 * writer's. The numbers assume a 1200-byte datagram with a 24-byte video header, which leaves 1176
 * payload bytes per data shard.
 */
#include <gtest/gtest.h>

#include <vector>

#include "proto/datagram.hpp"
#include "wire_support.hpp"

namespace glw {
namespace {

// Builds a keyframe header with fixed, recognisable field values so the byte-offset checks can
// find each one; only frame_length and shard_index vary per call.
VideoHeader key_header(std::uint32_t length, std::uint16_t index) {
  VideoHeader h;
  h.frame = 42;
  h.frame_length = length;
  h.shard_index = index;
  h.flags = VIDEO_FLAG_KEYFRAME;
  h.generation = 3;
  h.capture_time = 0xCAFEBABE;
  h.host_latency = 1234;
  return h;
}

// A whole Video datagram of `size` bytes with a valid header.
std::vector<std::uint8_t> video(std::uint32_t length, std::uint16_t index, std::size_t size) {
  // The buffer is at least 24 bytes so the header write succeeds, then it is resized to the
  // requested size; the payload stays zero.
  std::vector<std::uint8_t> out(size < 24 ? 24 : size, 0);
  EXPECT_TRUE(write_video_header(key_header(length, index), out).has_value());
  out.resize(size);
  return out;
}

// With K = ceil(length / 1176) data shards, the table traces the last accepted index. Length 1
// (K=1) accepts up to 128, 11760 (K=10) up to 137, and both 200 * 1176 and 254 * 1176 up to 255.
// 254 * 1176 + 1 (K=255) stops at 254, its last data shard.
TEST(ShardIndex, FollowsTheFrameGeometry) {
  struct Case {
    std::uint32_t length;
    std::uint32_t index;
    bool valid;
  } cases[] = {
      {1, 0, true},           {1, 1, true},           {1, 128, true},           {1, 129, false},
      {1176, 0, true},        {1176, 1, true},        {1177, 1, true},          {1177, 2, true},
      {11760, 9, true},       {11760, 10, true},      {11760, 137, true},       {11760, 138, false},
      {254 * 1176, 253, true}, {254 * 1176, 254, true}, {254 * 1176, 255, true}, {254 * 1176, 256, false},
      {254 * 1176 + 1, 254, true}, {254 * 1176 + 1, 255, false}, {254 * 1176 + 1, 256, false},
      {200 * 1176, 255, true},  {200 * 1176, 256, false},
      {MAX_FRAME_LENGTH, 7133, true}, {MAX_FRAME_LENGTH, 7134, false},
      {MAX_FRAME_LENGTH, 8192, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shard_index_valid(c.length, c.index), c.valid) << c.length << " " << c.index;
  }
}

TEST(VideoHeader, WritesEveryFieldAndReadsBack) {
  VideoHeader h = key_header(5000, 4);
  // Every flag bit is set so that offset 14 shows the writer keeps only bits 0-1.
  h.flags = 0xFF;
  h.reference = 1;
  std::vector<std::uint8_t> b(1200, 0xEE);
  ASSERT_EQ(write_video_header(h, b), 24u);
  // Offset 3 holds the datagram type, 64 for Video; the header fields follow from offset 4.
  EXPECT_EQ(b[3], 64);
  EXPECT_EQ(load_u32(&b[4]), 42u);
  EXPECT_EQ(load_u32(&b[8]), 5000u);
  EXPECT_EQ(load_u16(&b[12]), 4);
  EXPECT_EQ(b[14], 3);  // masked to bits 0-1
  EXPECT_EQ(b[15], 3);
  EXPECT_EQ(load_u32(&b[16]), 0xCAFEBABEu);
  EXPECT_EQ(load_u16(&b[20]), 1234);
  EXPECT_EQ(b[22], 1);
  EXPECT_EQ(b[23], 0);
  // 5000 = 4 * 1176 + 296, so the final data shard must be exactly 24 + 296 bytes or the parser
  // reports a length mismatch.
  b.resize(24 + (5000 - 4 * 1176));  // index 4 is the last data shard (K = 5)
  const auto parsed = parse_datagram(b);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const auto& v = std::get<VideoDatagram>(*parsed);
  auto expected = h;
  // The parser returns the masked flags, so the expected header is masked the same way.
  expected.flags = 3;
  EXPECT_EQ(v.header, expected);
  // The payload points into b itself rather than into separate storage, so it is valid only while
  // b is.
  EXPECT_EQ(v.payload.data(), b.data() + 24);
  EXPECT_EQ(v.payload.size(), 296u);
}

// Each invalid header must be refused with OutOfRange by the writer and, when written raw, by the
// parser too.
TEST(VideoHeader, RefusesInvalidHeadersOnBothSides) {
  struct Case {
    const char* name;
    VideoHeader header;
  } cases[] = {
      {"length 0", key_header(0, 0)},
      {"length 8 MiB + 1", key_header(MAX_FRAME_LENGTH + 1, 0)},
      {"index 8192", key_header(MAX_FRAME_LENGTH, 8192)},
      {"parity index past 128", key_header(11760, 138)},
      {"no keyframe flag and no reference", [] {
         // Flags without the keyframe bit, and the reference left at its default: the header is
         // refused.
         auto h = key_header(100, 0);
         h.flags = VIDEO_FLAG_NO_RECOVERY;
         return h;
       }()},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(1200);
    EXPECT_EQ(write_video_header(c.header, b).error(), DatagramError::OutOfRange) << c.name;
    // Write the same fields by hand and read them.
    auto raw = test::datagram(2, 64, 1200);
    test::put_u32(raw, 4, c.header.frame);
    test::put_u32(raw, 8, c.header.frame_length);
    test::put_u16(raw, 12, c.header.shard_index);
    raw[14] = c.header.flags;
    raw[22] = c.header.reference;
    EXPECT_EQ(parse_datagram(raw).error(), DatagramError::OutOfRange) << c.name;
  }
  // 23 bytes is one short of the 24-byte header.
  std::vector<std::uint8_t> small(23);
  EXPECT_EQ(write_video_header(key_header(1, 0), small).error(), DatagramError::BufferTooSmall);
  // A reference byte alone is enough.
  auto ref = key_header(1, 0);
  // Flags cleared but reference 1: a nonzero reference alone satisfies the rule that refused the
  // earlier case.
  ref.flags = 0;
  ref.reference = 1;
  std::vector<std::uint8_t> b(24);
  EXPECT_EQ(write_video_header(ref, b), 24u);
}

// Every data shard before the last must fill all 1200 bytes. The last data shard must be exactly
// 24 + (length - (K - 1) * 1176). Parity shards (index >= K) must be a full 1200 bytes, even for a
// 1-byte frame. For example, length 1177 gives K = 2, so index 1 must be 25 bytes.
TEST(VideoDatagram, LengthMustMatchTheShard) {
  struct Case {
    const char* name;
    std::uint32_t length;
    std::uint16_t index;
    std::size_t size;
    bool valid;
  } cases[] = {
      {"single shard exact", 1176, 0, 1200, true},
      {"single short shard", 1, 0, 25, true},
      {"single short shard one too many", 1, 0, 26, false},
      {"last of two exact", 1177, 1, 25, true},
      {"last of two one too many", 1177, 1, 26, false},
      {"last of two one short", 1177, 1, 24, false},
      {"first of two full", 1177, 0, 1200, true},
      {"first of two short", 1177, 0, 1199, false},
      {"parity full", 1177, 2, 1200, true},
      {"parity short", 1177, 2, 1199, false},
      {"parity of short frame", 1, 1, 1200, true},
      {"parity of short frame cut", 1, 1, 25, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_datagram(video(c.length, c.index, c.size));
    if (c.valid) {
      EXPECT_TRUE(parsed.has_value()) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), DatagramError::LengthMismatch) << c.name;
    }
  }
}

// The audio header is 16 bytes with type 65, and the sample count at offset 14 must be 1 to 240.
// Each sample takes 4 bytes, so 240 samples make 16 + 960 = 976 bytes.
TEST(AudioDatagram, WritesReadsAndChecksItsLength) {
  const AudioHeader h{7, 123456, 240, 1};
  std::vector<std::uint8_t> b(976, 0xAB);
  ASSERT_EQ(write_audio_header(h, b), 16u);
  EXPECT_EQ(b[3], 65);
  EXPECT_EQ(load_u32(&b[4]), 7u);
  EXPECT_EQ(load_u32(&b[8]), 123456u);
  EXPECT_EQ(b[12], 1);
  EXPECT_EQ(b[13], 0);
  EXPECT_EQ(load_u16(&b[14]), 240);
  const auto parsed = parse_datagram(b);
  ASSERT_TRUE(parsed.has_value());
  const auto& a = std::get<AudioDatagram>(*parsed);
  EXPECT_EQ(a.header, h);
  EXPECT_EQ(a.samples.size(), 960u);
  EXPECT_EQ(a.samples.data(), b.data() + 16);

  std::vector<std::uint8_t> room(16);
  // Counts 0 and 241 fall outside 1..240.
  EXPECT_EQ(write_audio_header({0, 0, 0, 1}, room).error(), DatagramError::OutOfRange);
  EXPECT_EQ(write_audio_header({0, 0, 241, 1}, room).error(), DatagramError::OutOfRange);
  std::vector<std::uint8_t> small(15);
  EXPECT_EQ(write_audio_header({0, 0, 1, 1}, small).error(), DatagramError::BufferTooSmall);

  // The buffer is sized to match 241 samples, so only the count is wrong and the parser still
  // answers OutOfRange.
  auto raw = test::datagram(2, 65, 16 + 4 * 241);
  test::put_u16(raw, 14, 241);
  EXPECT_EQ(parse_datagram(raw).error(), DatagramError::OutOfRange);
  // Two samples need 16 + 8 = 24 bytes: 23 is a length mismatch, and 24 parses.
  auto two = test::datagram(2, 65, 23);
  test::put_u16(two, 14, 2);
  EXPECT_EQ(parse_datagram(two).error(), DatagramError::LengthMismatch);
  two.resize(24);
  EXPECT_TRUE(parse_datagram(two).has_value());
}

// last is the exact length of the final datagram, 24 + remainder. For 2 MiB, K = 1784 and 2097152
// - 1783 * 1176 = 344, giving 368.
TEST(FragmentFrame, CutsEdgeLengths) {
  struct Case {
    std::uint32_t length;
    std::uint32_t k;
    std::size_t last;
  } cases[] = {
      {1, 1, 25},
      {1176, 1, 1200},
      {1177, 2, 25},
      {254 * 1176, 254, 1200},
      {254 * 1176 + 1, 255, 25},
      {2 * 1024 * 1024, 1784, 24 + (2097152 - 1783 * 1176)},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> frame(c.length);
    // The byte pattern shifts per 1176-byte chunk, so a shard placed in the wrong slot would break
    // the rebuilt comparison.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + i / 1176);
    // out holds exactly K 1200-byte slots, prefilled with 0xEE, so the padding check below only
    // passes on bytes fragment_frame wrote.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.k) * 1200, 0xEE);
    // The template's frame_length and shard_index are placeholders the call overwrites; flags 0xFD
    // must come back masked to 1.
    VideoHeader tmpl = key_header(0, 9);
    tmpl.flags = 0xFD;
    const auto fragmented = fragment_frame(tmpl, frame, out);
    ASSERT_TRUE(fragmented.has_value()) << c.length;
    EXPECT_EQ(fragmented->data_shards, c.k);
    EXPECT_EQ(fragmented->last_datagram_length, c.last);
    EXPECT_EQ(fragmented->header.frame_length, c.length);
    EXPECT_EQ(fragmented->header.flags, 1);

    // Every datagram, sent at its exact length, parses back to its piece of the frame.
    std::vector<std::uint8_t> rebuilt;
    for (std::uint32_t i = 0; i < c.k; ++i) {
      const std::size_t len = i + 1 == c.k ? c.last : 1200;
      // Shard i starts at i * 1200; all but the last are parsed at full length.
      const auto parsed = parse_datagram(std::span(out).subspan(std::size_t{i} * 1200, len));
      ASSERT_TRUE(parsed.has_value()) << c.length << " shard " << i << ": " << parsed.error().text();
      const auto& v = std::get<VideoDatagram>(*parsed);
      ASSERT_EQ(v.header.shard_index, i);
      ASSERT_EQ(v.header.frame, 42u);
      rebuilt.insert(rebuilt.end(), v.payload.begin(), v.payload.end());
    }
    EXPECT_EQ(rebuilt, frame) << c.length;
    // The last slot is zero-padded to the full 1200 bytes in the buffer.
    for (std::size_t i = (c.k - 1) * std::size_t{1200} + c.last; i < c.k * std::size_t{1200}; ++i) {
      ASSERT_EQ(out[i], 0) << c.length;
    }
  }
}

// fragment_frame returns OutOfRange for empty or over-limit frames and for a header with neither
// the keyframe flag nor a reference. It returns BufferTooSmall unless the output holds K full
// 1200-byte slots.
TEST(FragmentFrame, RefusesBadInput) {
  std::vector<std::uint8_t> out(1200 * 3);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(fragment_frame(key_header(0, 0), none, out).error(), DatagramError::OutOfRange);
  std::vector<std::uint8_t> huge(MAX_FRAME_LENGTH + 1);
  EXPECT_EQ(fragment_frame(key_header(0, 0), huge, out).error(), DatagramError::OutOfRange);
  std::vector<std::uint8_t> frame(1177 * 2);
  VideoHeader neither = key_header(0, 0);
  neither.flags = 0;
  EXPECT_EQ(fragment_frame(neither, frame, out).error(), DatagramError::OutOfRange);
  // 1177 * 2 = 2354 bytes gives K = 3, so 3600 bytes are required even though the last datagram is
  // short; one byte less fails.
  std::vector<std::uint8_t> small(1200 * 3 - 1);
  EXPECT_EQ(fragment_frame(key_header(0, 0), frame, small).error(), DatagramError::BufferTooSmall);
  EXPECT_TRUE(fragment_frame(key_header(0, 0), frame, out).has_value());
  // The host's 2 MiB frame cap fills its 2,140,800-byte send buffer exactly (1784 slots); one
  // more shard's worth does not fit.
  std::vector<std::uint8_t> send_buffer(2140800);
  std::vector<std::uint8_t> cap(2 * 1024 * 1024, 3);
  const auto capped = fragment_frame(key_header(0, 0), cap, send_buffer);
  ASSERT_TRUE(capped.has_value());
  EXPECT_EQ(capped->data_shards, 1784u);
  // 1784 * 1176 + 1 bytes needs 1785 slots, which is 2,142,000 bytes.
  std::vector<std::uint8_t> over(1784 * 1176 + 1, 3);
  EXPECT_EQ(fragment_frame(key_header(0, 0), over, send_buffer).error(), DatagramError::BufferTooSmall);
  // The largest frame fits 7134 datagrams.
  std::vector<std::uint8_t> biggest(MAX_FRAME_LENGTH, 1);
  // MAX_FRAME_LENGTH needs 7134 data shards, matching the 7134 indices ShardIndex accepts for that
  // length.
  std::vector<std::uint8_t> room(7134 * std::size_t{1200});
  const auto f = fragment_frame(key_header(0, 0), biggest, room);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->data_shards, 7134u);
}

}  // namespace
}  // namespace glw
