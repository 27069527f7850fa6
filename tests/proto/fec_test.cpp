/*
 * Tests GF(256) arithmetic and the erasure code built on it. The multiply tables are checked
 * against a bitwise multiply reduced by 0x11D. Every encode and decode test runs the reference
 * path, marked by a null kernel, and then each kernel from fec_kernels() through the encode and
 * decode wrappers. SendBuffer models the sender's 1200-byte-stride datagrams with random junk
 * around the payloads, and its frame() gives the receiver's packed 1176-byte layout. parity_of
 * supplies reference parity, and check_recovery erases shards and expects recovery while lost data
 * does not exceed arrived parity. Later tests cover shape limits, parity rows past shard 255, the
 * datagram-level fec_encode and fec_decode, and kernel selection.
 */
#include "proto/fec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"
#include "proto/media.hpp"

namespace glw {
namespace {

constexpr std::size_t STRIDE = 1200;  // datagram stride in a send buffer
// Junk bytes before each payload. STRIDE minus HEADER leaves the 1176-byte FEC_SHARD.
constexpr std::size_t HEADER = 24;

// Carry-less multiply and reduce by 0x11D, independent of the tables.
std::uint8_t slow_mul(unsigned a, unsigned b) {
  // Shift-and-xor multiply first, then the bits from 15 down to 8 are cleared top-down by xoring
  // 0x11D shifted into place. For example, 2^8 = 0x100 reduces to 0x1D, which is what exp[8] must
  // hold.
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= a << i;
  }
  for (int i = 15; i >= 8; --i) {
    if (r & (1u << i)) r ^= 0x11Du << (i - 8);
  }
  return static_cast<std::uint8_t>(r);
}

TEST(Gf256, TablesFollowThePolynomial) {
  EXPECT_EQ(GF.exp[0], 1);
  EXPECT_EQ(GF.exp[8], 0x1D);
  // exp[255] wraps to 1 because the nonzero elements form a group of order 255.
  EXPECT_EQ(GF.exp[255], 1);
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) ASSERT_EQ(GF.mul[a][b], slow_mul(a, b)) << a << " * " << b;
    if (a != 0) {
      EXPECT_EQ(gf_mul(static_cast<std::uint8_t>(a), gf_inv(static_cast<std::uint8_t>(a))), 1) << a;
    }
  }
}

// The reference path plus every kernel this CPU runs.
struct Path {
  std::string name;
  // Kernels are borrowed from fec_kernels(), and paths() always puts the reference first.
  const fec_detail::FecKernel* kernel;  // null: the reference
};

std::vector<Path> paths() {
  std::vector<Path> out{{"reference", nullptr}};
  for (const auto& k : fec_detail::fec_kernels()) out.push_back({std::string(k.name), &k});
  return out;
}

std::expected<void, FecError> encode(const Path& path, std::span<const std::uint8_t> data, std::size_t ds,
                                     unsigned k, std::size_t last, std::span<std::uint8_t> parity, std::size_t ps,
                                     unsigned p) {
  // The arguments are the data and its stride, K, the last shard's length, then the parity buffer,
  // its stride and P.
  if (!path.kernel) return fec_encode_shards_reference(data, ds, k, last, parity, ps, p);
  return fec_detail::encode_with(*path.kernel, data, ds, k, last, parity, ps, p);
}

std::expected<unsigned, FecError> decode(const Path& path, FecWork& work, unsigned k, std::span<std::uint8_t> frame,
                                         std::span<const std::uint64_t> data_bits, std::span<std::uint8_t> parity,
                                         std::span<const std::uint64_t, 2> parity_bits) {
  // The frame holds K shards at 1176-byte stride. data_bits marks data shards that arrived and
  // parity_bits the parity rows that arrived. On success the result is the number of data shards
  // rebuilt.
  if (!path.kernel) return fec_decode_reference(work, k, frame, data_bits, parity, parity_bits);
  return fec_detail::decode_with(*path.kernel, work, k, frame, data_bits, parity, parity_bits);
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// K data shards laid out as in a send buffer: 1200-byte stride, 24 junk header bytes before
// each payload and junk after the short last shard (which must count as zero), room for P parity.
struct SendBuffer {
  unsigned k;
  std::size_t last;
  std::vector<std::uint8_t> bytes;

  SendBuffer(unsigned k_, std::size_t last_, unsigned p, std::mt19937& rng)
      : k(k_), last(last_), bytes(random_bytes((k_ + p) * STRIDE, rng)) {}
  std::span<const std::uint8_t> data() const { return std::span(bytes).subspan(HEADER); }
  // Parity row r begins at (K + r) * 1200 + 24. The span holds (P − 1) * 1200 + 1176 bytes,
  // exactly the room the last row needs.
  std::span<std::uint8_t> parity() { return std::span(bytes).subspan(k * STRIDE + HEADER); }
  // The data as the receiver's frame buffer holds it: 1176-byte stride, the last zero-padded.
  std::vector<std::uint8_t> frame() const {
    std::vector<std::uint8_t> f(k * FEC_SHARD, 0);
    for (unsigned j = 0; j < k; ++j) {
      // Only `last` bytes of the final shard are copied, and the rest stays zero.
      std::memcpy(f.data() + j * FEC_SHARD, bytes.data() + j * STRIDE + HEADER, j + 1 == k ? last : FEC_SHARD);
    }
    return f;
  }
};

std::vector<std::uint8_t> parity_of(const SendBuffer& b, unsigned p) {
  // Parity is packed at 1176-byte stride. max(p, 1) keeps the buffer non-empty when P is 0.
  std::vector<std::uint8_t> out(std::max(p, 1u) * FEC_SHARD);
  EXPECT_TRUE(fec_encode_shards_reference(b.data(), STRIDE, b.k, b.last, out, FEC_SHARD, p));
  return out;
}

TEST(Fec, OneDataShardMakesParityEqualToIt) {
  std::mt19937 rng(1);
  for (const auto& path : paths()) {
    SendBuffer b(1, 100, 1, rng);
    ASSERT_TRUE(encode(path, b.data(), STRIDE, 1, 100, b.parity(), STRIDE, 1)) << path.name;
    std::vector<std::uint8_t> expect = b.frame();
    // With K = 1 each parity byte equals the data byte, so the single row must match the data
    // zero-padded to 1176 bytes.
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), b.parity().begin())) << path.name;
  }
}

TEST(Fec, EncodeChecksTheLimits) {
  struct Case {
    unsigned k, p;
    std::size_t last, data_room, parity_room;
    std::optional<FecError> error;
  };
  const std::size_t full = 256 * STRIDE;
  // The cases pin the limits. K must be 1 to 254 and P at most 128, with K + P at most 256: 254 +
  // 2 passes, 254 + 3 fails, 128 + 128 passes. last must be 1 to 1176. The data room must reach (K
  // − 1) * stride + last, here 9 * 1200 + 5. The parity room must reach (P − 1) * stride + 1176.
  const Case cases[] = {
      {254, 2, FEC_SHARD, full, full, std::nullopt},
      {254, 3, FEC_SHARD, full, full, FecError::OutOfRange},
      {255, 1, FEC_SHARD, full, full, FecError::OutOfRange},
      {0, 1, FEC_SHARD, full, full, FecError::OutOfRange},
      {10, 129, FEC_SHARD, full, full, FecError::OutOfRange},
      {10, 128, FEC_SHARD, full, full, std::nullopt},
      {128, 128, FEC_SHARD, full, full, std::nullopt},
      {129, 128, FEC_SHARD, full, full, FecError::OutOfRange},
      {10, 0, 0, 0, 0, std::nullopt},  // P = 0 does nothing, whatever else is given
      {10, 2, 0, full, full, FecError::OutOfRange},
      {10, 2, FEC_SHARD + 1, full, full, FecError::OutOfRange},
      {10, 2, 5, 9 * STRIDE + 5, STRIDE + FEC_SHARD, std::nullopt},
      {10, 2, 5, 9 * STRIDE + 4, STRIDE + FEC_SHARD, FecError::BufferTooSmall},
      {10, 2, 5, 9 * STRIDE + 5, STRIDE + FEC_SHARD - 1, FecError::BufferTooSmall},
  };
  std::vector<std::uint8_t> data(full);
  std::vector<std::uint8_t> parity(full);
  for (const auto& path : paths()) {
    for (const auto& c : cases) {
      auto r = encode(path, std::span(data).first(c.data_room), STRIDE, c.k, c.last,
                      std::span(parity).first(c.parity_room), STRIDE, c.p);
      const std::string what = path.name + " K=" + std::to_string(c.k) + " P=" + std::to_string(c.p);
      if (c.error) {
        ASSERT_FALSE(r) << what;
        EXPECT_EQ(r.error(), *c.error) << what;
      } else {
        EXPECT_TRUE(r) << what;
      }
    }
    // A data stride of 1175 is shorter than one shard, so it is refused.
    EXPECT_EQ(encode(path, data, 1175, 2, 10, parity, STRIDE, 1).error(), FecError::OutOfRange);
  }
  EXPECT_EQ(fec_error_text(FecError::OutOfRange), "field out of range");
  EXPECT_EQ(fec_error_text(FecError::BufferTooSmall), "output buffer too small");
}

struct Shape {
  unsigned k, p;
};
// The edges of the code and the shapes the sender produces.
constexpr Shape SHAPES[] = {{1, 1},   {1, 128},  {2, 1},   {2, 128},  {8, 2},   {10, 128}, {16, 4},  {32, 7},
                            {64, 13}, {100, 10}, {127, 128}, {128, 128}, {171, 85}, {200, 56}, {253, 3}, {254, 2}};
// Lengths of the last data shard; large shapes take the two ends only, to keep debug runs short.
std::vector<std::size_t> lasts_for(const Shape& s) {
  // For example, 128 * 128 = 16384 takes only lengths 31 and 1176, while 16 * 4 = 64 takes all
  // five.
  if (s.k * s.p > 2000) return {31, FEC_SHARD};
  return {1, 31, 64, 1175, FEC_SHARD};
}

TEST(Fec, EveryKernelEncodesLikeTheReference) {
  std::mt19937 rng(2);
  const auto all = paths();
  for (const auto& s : SHAPES) {
    for (std::size_t last : lasts_for(s)) {
      SendBuffer b(s.k, last, s.p, rng);
      const std::vector<std::uint8_t> expect = parity_of(b, s.p);
      for (const auto& path : all) {
        if (!path.kernel) continue;  // the reference made `expect`
        // Each kernel works on a fresh copy, so the untouched original can be compared afterwards.
        SendBuffer out = b;
        ASSERT_TRUE(encode(path, out.data(), STRIDE, s.k, last, out.parity(), STRIDE, s.p));
        for (unsigned r = 0; r < s.p; ++r) {
          ASSERT_EQ(0, std::memcmp(out.parity().data() + r * STRIDE, expect.data() + r * FEC_SHARD, FEC_SHARD))
              << path.name << " K=" << s.k << " P=" << s.p << " last=" << last << " r=" << r;
        }
        // Nothing outside the parity payloads is touched.
        for (unsigned r = 0; r < s.p; ++r) {
          const std::size_t at = (s.k + r) * STRIDE;
          // The 24 header bytes before each parity payload must keep their junk, as must the whole
          // data region checked below.
          ASSERT_EQ(0, std::memcmp(out.bytes.data() + at, b.bytes.data() + at, HEADER)) << path.name;
        }
        ASSERT_TRUE(std::equal(b.bytes.begin(), b.bytes.begin() + s.k * STRIDE, out.bytes.begin())) << path.name;
      }
    }
  }
}

std::vector<std::uint64_t> all_bits(unsigned n) {
  // One 64-bit word per started 64 shards, so 65 shards need 2 words.
  std::vector<std::uint64_t> v((n + 63) / 64, 0);
  for (unsigned i = 0; i < n; ++i) v[i / 64] |= 1ull << (i % 64);
  return v;
}

void clear_bit(std::span<std::uint64_t> v, unsigned i) { v[i / 64] &= ~(1ull << (i % 64)); }

struct Loss {
  std::vector<unsigned> data;    // data shards lost
  std::vector<unsigned> parity;  // parity shards lost
};

// Loses data shards and parity shards, decodes on every path, and checks the frame came back.
void check_recovery(const Shape& s, std::size_t last, const Loss& loss, std::mt19937& rng) {
  SendBuffer b(s.k, last, s.p, rng);
  const std::vector<std::uint8_t> frame = b.frame();
  const std::vector<std::uint8_t> parity = parity_of(b, s.p);
  std::vector<std::uint64_t> data_bits = all_bits(s.k);
  std::array<std::uint64_t, 2> parity_bits{};
  // Marks the first P parity rows as arrived before the losses are cleared.
  for (unsigned r = 0; r < s.p; ++r) parity_bits[r / 64] |= 1ull << (r % 64);
  for (unsigned j : loss.data) clear_bit(data_bits, j);
  for (unsigned r : loss.parity) clear_bit(parity_bits, r);
  const std::size_t usable = s.p - loss.parity.size();
  // Recovery needs at least as many arrived parity rows as lost data shards.
  const bool enough = loss.data.size() <= usable;
  for (const auto& path : paths()) {
    std::vector<std::uint8_t> f = frame;
    std::vector<std::uint8_t> par = parity;
    // Lost data and lost parity are overwritten with filler, so a decoder that reads them produces
    // a wrong frame.
    for (unsigned j : loss.data) std::fill_n(f.begin() + j * FEC_SHARD, FEC_SHARD, std::uint8_t{0x5A});
    for (unsigned r : loss.parity) std::fill_n(par.begin() + r * FEC_SHARD, FEC_SHARD, std::uint8_t{0xA5});
    FecWork work;
    auto r = decode(path, work, s.k, f, data_bits, par, parity_bits);
    const std::string what = path.name + " K=" + std::to_string(s.k) + " P=" + std::to_string(s.p) +
                             " lost=" + std::to_string(loss.data.size()) + " last=" + std::to_string(last);
    if (enough) {
      ASSERT_TRUE(r) << what << ": " << fec_error_text(r.error());
      // The result counts the rebuilt shards, which equals the number lost.
      EXPECT_EQ(*r, loss.data.size()) << what;
      ASSERT_TRUE(f == frame) << what;
    } else {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), FecError::TooFewParity) << what;
    }
  }
}

std::vector<unsigned> pick(unsigned n, unsigned count, std::mt19937& rng) {
  std::vector<unsigned> all(n);
  std::iota(all.begin(), all.end(), 0u);
  std::shuffle(all.begin(), all.end(), rng);
  // A shuffled prefix gives distinct indices, capped at n.
  all.resize(std::min(count, n));
  return all;
}

TEST(Fec, LosingPDataShardsRebuildsThemAndPPlusOneFails) {
  std::mt19937 rng(3);
  for (const auto& s : SHAPES) {
    // No more data can be lost than exists, so K = 1 with P = 128 loses just one shard. P + 1
    // losses are tried only when K exceeds P.
    const unsigned lose = std::min(s.p, s.k);
    for (std::size_t last : lasts_for(s)) {
      check_recovery(s, last, {pick(s.k, lose, rng), {}}, rng);
      if (s.k > s.p) check_recovery(s, last, {pick(s.k, s.p + 1, rng), {}}, rng);
    }
    // The lowest and the highest data indices, the last (short) shard among them.
    std::vector<unsigned> low(lose);
    std::vector<unsigned> high(lose);
    std::iota(low.begin(), low.end(), 0u);
    // The high set ends at K − 1, the short last shard, which holds 333 bytes here.
    std::iota(high.begin(), high.end(), s.k - lose);
    check_recovery(s, 333, {low, {}}, rng);
    check_recovery(s, 333, {high, {}}, rng);
  }
}

TEST(Fec, DecodeUsesTheParityThatArrived) {
  std::mt19937 rng(4);
  const Shape s{40, 12};
  // Half the parity lost, as many data shards lost as parity remains, and one more.
  check_recovery(s, 10, {pick(40, 6, rng), {0, 2, 4, 6, 8, 10}}, rng);
  check_recovery(s, 10, {pick(40, 7, rng), {0, 2, 4, 6, 8, 10}}, rng);
  check_recovery(s, 10, {pick(40, 1, rng), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, rng);
}

TEST(Fec, ParityBeyondShard255IsIgnored) {
  // K = 200: parity r is shard 200 + r, so only r <= 55 exist; bits 56..127 mean nothing.
  std::mt19937 rng(5);
  // 200 + 55 = 255 is the last shard index, so P = 56 is the largest parity count here.
  SendBuffer b(200, FEC_SHARD, 56, rng);
  const std::vector<std::uint8_t> frame = b.frame();
  std::vector<std::uint8_t> parity = parity_of(b, 56);
  // Rows 56 to 127 are padded with 0x77 and flagged as arrived below, so using them would corrupt
  // the result.
  parity.resize(128 * FEC_SHARD, 0x77);
  for (const auto& path : paths()) {
    std::vector<std::uint8_t> f = frame;
    std::vector<std::uint8_t> par = parity;
    std::vector<std::uint64_t> data_bits = all_bits(200);
    const std::array<std::uint64_t, 2> parity_bits{0xFF, ~0ull};  // r 0..7 and 64..127
    // Only rows 0 to 7 are real, so eight usable rows cannot rebuild nine lost shards.
    for (unsigned j = 0; j < 9; ++j) clear_bit(data_bits, j * 20);
    FecWork work;
    auto r = decode(path, work, 200, f, data_bits, par, parity_bits);
    ASSERT_FALSE(r) << path.name;
    EXPECT_EQ(r.error(), FecError::TooFewParity) << path.name;
    data_bits = all_bits(200);
    for (unsigned j = 0; j < 8; ++j) clear_bit(data_bits, j * 20);
    // The eight lost shards are overwritten before the second decode, which reuses the same work
    // area after the failed call.
    for (unsigned j = 0; j < 8; ++j) std::fill_n(f.begin() + j * 20 * FEC_SHARD, FEC_SHARD, std::uint8_t{1});
    r = decode(path, work, 200, f, data_bits, par, parity_bits);
    ASSERT_TRUE(r) << path.name;
    EXPECT_EQ(*r, 8u);
    EXPECT_TRUE(f == frame) << path.name;
  }
}

TEST(Fec, DecodeChecksItsInputs) {
  std::vector<std::uint8_t> frame(254 * FEC_SHARD);
  std::vector<std::uint8_t> parity(128 * FEC_SHARD);
  const std::array<std::uint64_t, 2> parity_bits{~0ull, ~0ull};
  const std::vector<std::uint64_t> none(4, 0);
  const std::vector<std::uint64_t> every = all_bits(254);
  std::vector<std::uint64_t> two_lost = every;
  clear_bit(two_lost, 3);
  clear_bit(two_lost, 9);
  struct Case {
    const char* what;
    unsigned k;
    std::size_t frame_room, parity_room;
    std::span<const std::uint64_t> data_bits;
    std::expected<unsigned, FecError> result;
  };
  // Zero parity room still succeeds when nothing is missing, since no parity is needed. All 128
  // shards missing is rebuildable and 129 is too many. With K = 65 and a one-word bitmap, shard 64
  // counts as missing, so one is rebuilt. Two lost shards need two parity rows of 1176 bytes each.
  const Case cases[] = {
      {"K = 0", 0, frame.size(), parity.size(), every, std::unexpected(FecError::OutOfRange)},
      {"K = 255", 255, frame.size(), parity.size(), every, std::unexpected(FecError::OutOfRange)},
      {"short frame", 10, 10 * FEC_SHARD - 1, parity.size(), every, std::unexpected(FecError::BufferTooSmall)},
      {"nothing missing", 254, frame.size(), 0, every, 0u},
      {"129 missing", 129, frame.size(), parity.size(), none, std::unexpected(FecError::TooManyMissing)},
      {"128 missing", 128, frame.size(), parity.size(), none, 128u},
      {"bits beyond the bitmap are missing", 65, frame.size(), parity.size(), std::span(every).first(1), 1u},
      {"parity buffer short", 20, frame.size(), 2 * FEC_SHARD - 1, two_lost, std::unexpected(FecError::BufferTooSmall)},
      {"parity buffer just enough", 20, frame.size(), 2 * FEC_SHARD, two_lost, 2u},
  };
  for (const auto& path : paths()) {
    for (const auto& c : cases) {
      FecWork work;
      auto r = decode(path, work, c.k, std::span(frame).first(c.frame_room), c.data_bits,
                      std::span(parity).first(c.parity_room), parity_bits);
      EXPECT_EQ(r, c.result) << path.name << ": " << c.what;
    }
  }
}

VideoHeader frame_header() {
  VideoHeader h;
  h.frame = 77;
  h.capture_time = 123456;
  h.host_latency = 900;
  h.flags = VIDEO_FLAG_KEYFRAME;
  h.generation = 3;
  return h;
}

TEST(FecDatagrams, ParityDatagramsFollowTheDataAndRepairLosses) {
  std::mt19937 rng(7);
  // 50 * 1176 − 300 = 58500 bytes, so 49 full shards plus 1176 − 300 = 876 bytes in the last.
  const std::uint32_t length = 50 * 1176 - 300;  // K = 50, last shard 876 bytes
  const unsigned k = 50, p = 5;
  const std::vector<std::uint8_t> frame = random_bytes(length, rng);
  std::vector<std::uint8_t> buffer((k + p) * STRIDE, 0xEE);
  auto fragmented = fragment_frame(frame_header(), frame, buffer);
  ASSERT_TRUE(fragmented);
  ASSERT_TRUE(fec_encode(buffer, *fragmented, p));

  std::vector<std::uint8_t> expect(p * FEC_SHARD);
  ASSERT_TRUE(fec_encode_shards_reference(std::span(buffer).subspan(HEADER), STRIDE, k, 876, expect, FEC_SHARD, p));
  std::vector<std::uint8_t> parity(p * FEC_SHARD);
  for (unsigned r = 0; r < p; ++r) {
    // Parity datagram r carries the frame's header with shard_index K + r and a full 1176-byte
    // payload equal to reference parity row r.
    auto d = read_video(std::span(buffer).subspan((k + r) * STRIDE, STRIDE));
    ASSERT_TRUE(d) << r;
    VideoHeader h = fragmented->header;
    h.shard_index = static_cast<std::uint16_t>(k + r);
    EXPECT_EQ(d->header, h);
    ASSERT_EQ(d->payload.size(), FEC_SHARD);
    EXPECT_TRUE(std::equal(d->payload.begin(), d->payload.end(), expect.begin() + r * FEC_SHARD)) << r;
    std::copy(d->payload.begin(), d->payload.end(), parity.begin() + r * FEC_SHARD);
  }

  // The receiver's side: five data datagrams lost, the frame rebuilt from what arrived.
  std::vector<std::uint8_t> rebuilt(k * FEC_SHARD, 0);
  std::vector<std::uint64_t> bits(1, 0);
  for (unsigned j = 0; j < k; ++j) {
    // Shards 3, 13, 23, 33 and 43 are dropped. With K = 50 one bitmap word is enough.
    if (j % 10 == 3) continue;
    const std::size_t len = j + 1 == k ? fragmented->last_datagram_length : STRIDE;
    auto d = read_video(std::span(buffer).subspan(j * STRIDE, len));
    ASSERT_TRUE(d) << j;
    std::copy(d->payload.begin(), d->payload.end(), rebuilt.begin() + j * FEC_SHARD);
    bits[0] |= 1ull << j;
  }
  FecWork work;
  // 0x1F marks all five parity rows as arrived.
  auto r = fec_decode(work, k, rebuilt, bits, parity, std::array<std::uint64_t, 2>{0x1F, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 5u);
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), rebuilt.begin()));
  // The 300 bytes past the frame length stay zero, matching the receiver's padding.
  EXPECT_TRUE(std::all_of(rebuilt.begin() + length, rebuilt.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(FecDatagrams, EncodeChecksCountsAndRoom) {
  struct Case {
    std::uint32_t length;
    unsigned p;
    int room_delta;  // bytes added to (K + P) * 1200
    std::optional<DatagramError> error;
  };
  // 254 * 1176 + 1 bytes needs 255 data shards, over the limit. A room one byte short of (K + P) *
  // 1200 is refused. P = 0 succeeds without writing.
  const Case cases[] = {
      {1176, 1, 0, std::nullopt},
      {254 * 1176, 2, 0, std::nullopt},
      {254 * 1176, 3, 0, DatagramError::OutOfRange},
      {254 * 1176 + 1, 1, 0, DatagramError::OutOfRange},
      {10 * 1176, 129, 0, DatagramError::OutOfRange},
      {10 * 1176, 128, 0, std::nullopt},
      {10 * 1176, 4, -1, DatagramError::BufferTooSmall},
      {10 * 1176, 0, 0, std::nullopt},
  };
  std::vector<std::uint8_t> frame(254 * 1176 + 1, 0x42);
  for (const auto& c : cases) {
    const unsigned k = data_shard_count(c.length);
    std::vector<std::uint8_t> buffer((k + c.p) * STRIDE + c.room_delta, 0xEE);
    auto fragmented = fragment_frame(frame_header(), std::span(frame).first(c.length), buffer);
    ASSERT_TRUE(fragmented) << c.length;
    const std::vector<std::uint8_t> before = buffer;
    auto r = fec_encode(buffer, *fragmented, c.p);
    const std::string what = "L=" + std::to_string(c.length) + " P=" + std::to_string(c.p);
    if (c.error) {
      ASSERT_FALSE(r) << what;
      EXPECT_EQ(r.error(), *c.error) << what;
    } else {
      EXPECT_TRUE(r) << what;
    }
    if (c.error || c.p == 0) {
      // Refusals and P = 0 leave every byte of the buffer as it was.
      EXPECT_TRUE(buffer == before) << what;
    }
  }
  // A description that does not match its header is refused, not trusted.
  std::vector<std::uint8_t> buffer(20 * STRIDE);
  // 5000 bytes make 5 data shards, since 4 * 1176 = 4704 falls short, so the claim of 6 and a last
  // length one byte longer are both refused.
  auto fragmented = fragment_frame(frame_header(), std::span(frame).first(5000), buffer);
  ASSERT_TRUE(fragmented);
  FragmentedFrame wrong = *fragmented;
  wrong.data_shards = 6;
  EXPECT_EQ(fec_encode(buffer, wrong, 2).error(), DatagramError::OutOfRange);
  wrong = *fragmented;
  wrong.last_datagram_length += 1;
  EXPECT_EQ(fec_encode(buffer, wrong, 2).error(), DatagramError::OutOfRange);
}

#if defined(__x86_64__)
TEST(Fec, KernelsFollowTheCpu) {
  // The compiler's own CPU detection against ours.
  auto has = [](std::string_view name) {
    for (const auto& k : fec_detail::fec_kernels()) {
      if (k.name == name) return true;
    }
    return false;
  };
  // The runtime's own feature checks are compared with the kernel list. The GFNI kernels also need
  // AVX2 or AVX-512, and AVX-512 means both F and BW.
  const bool gfni = __builtin_cpu_supports("gfni");
  EXPECT_EQ(has("ssse3"), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(has("avx2"), __builtin_cpu_supports("avx2") != 0);
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  EXPECT_EQ(has("avx512"), avx512);
  EXPECT_EQ(has("gfni-avx2"), gfni && __builtin_cpu_supports("avx2"));
  EXPECT_EQ(has("gfni-avx512"), gfni && avx512);
  // The portable table kernel always comes first.
  EXPECT_EQ(fec_detail::fec_kernels().front().name, "table");
}
#endif

TEST(Fec, FastPathsAreTheDefault) {
  RecordProperty("kernel", std::string(fec_kernel_name()));
  // The default kernel must be the last one listed, and its name is recorded in the test report.
  EXPECT_EQ(fec_kernel_name(), fec_detail::fec_kernels().back().name);
  std::mt19937 rng(6);
  SendBuffer b(30, 500, 5, rng);
  const std::vector<std::uint8_t> expect = parity_of(b, 5);
  std::vector<std::uint8_t> parity(5 * FEC_SHARD);
  ASSERT_TRUE(fec_encode_shards(b.data(), STRIDE, 30, 500, parity, FEC_SHARD, 5));
  EXPECT_TRUE(parity == expect);
  std::vector<std::uint8_t> frame = b.frame();
  std::vector<std::uint64_t> bits = all_bits(30);
  clear_bit(bits, 29);
  // Shard 29 is the short 500-byte last shard. Parity row 0 alone, flagged by bit 1, must rebuild
  // it through the default decode.
  std::fill_n(frame.begin() + 29 * FEC_SHARD, FEC_SHARD, std::uint8_t{9});
  FecWork work;
  auto r = fec_decode(work, 30, frame, bits, parity, std::array<std::uint64_t, 2>{1, 0});
  ASSERT_TRUE(r);
  EXPECT_TRUE(frame == b.frame());
}

}  // namespace
}  // namespace glw
