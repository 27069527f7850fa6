// The erasure code with arbitrary shapes, shard contents, losses and bitmaps: every kernel must
// give the reference's parity and the reference's decoding result, a decode that succeeds must
// give back exactly the frame, and one that fails must have had too little parity to work with.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "proto/fec.hpp"
#include "proto/fec_kernel.hpp"

namespace {

using namespace glw;

void check(bool condition) {
  if (!condition) std::abort();
}

bool bit(std::span<const std::uint64_t> words, unsigned i) {
  return i / 64 < words.size() && ((words[i / 64] >> (i % 64)) & 1) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const unsigned k = in.ConsumeIntegralInRange<unsigned>(0, 255);
  // K * P bounds the work per input; the largest shapes are the unit tests' business.
  const unsigned p = std::min(in.ConsumeIntegralInRange<unsigned>(0, 129), 512 / std::max(k, 1u));
  const std::size_t last = in.ConsumeIntegralInRange<std::size_t>(0, FEC_SHARD + 1);
  std::vector<std::uint64_t> data_bits(in.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (auto& w : data_bits) w = in.ConsumeIntegral<std::uint64_t>();
  const std::array<std::uint64_t, 2> parity_bits{in.ConsumeIntegral<std::uint64_t>(),
                                                 in.ConsumeIntegral<std::uint64_t>()};
  const std::vector<std::uint8_t> seed = in.ConsumeRemainingBytes<std::uint8_t>();

  // The frame: K shards of the seed repeated, the last `last` bytes long and zero-padded.
  const unsigned shards = std::max(k, 1u);
  std::vector<std::uint8_t> frame(shards * FEC_SHARD, 0);
  for (std::size_t i = 0; i < frame.size() && !seed.empty(); ++i) frame[i] = static_cast<std::uint8_t>(seed[i % seed.size()] + i / 251);
  if (last <= FEC_SHARD) std::fill(frame.begin() + (shards - 1) * FEC_SHARD + last, frame.end(), 0);

  std::vector<std::uint8_t> parity(std::max(p, 1u) * FEC_SHARD);
  const auto encoded = fec_encode_shards_reference(frame, FEC_SHARD, k, last, parity, FEC_SHARD, p);
  for (const auto& kernel : fec_detail::fec_kernels()) {
    std::vector<std::uint8_t> mine(parity.size(), 0xCC);
    const auto r = fec_detail::encode_with(kernel, frame, FEC_SHARD, k, last, mine, FEC_SHARD, p);
    check(r.has_value() == encoded.has_value());
    if (!r) {
      check(r.error() == encoded.error());
    } else if (p > 0) {
      check(std::equal(parity.begin(), parity.begin() + p * FEC_SHARD, mine.begin()));
    }
  }
  if (!encoded || p == 0 || last == 0 || last > FEC_SHARD) return 0;

  // Lose what the bitmaps say and rebuild with the reference and with every kernel.
  std::vector<std::uint8_t> damaged = frame;
  unsigned missing = 0;
  for (unsigned j = 0; j < k; ++j) {
    if (bit(data_bits, j)) continue;
    ++missing;
    std::fill_n(damaged.begin() + j * FEC_SHARD, FEC_SHARD, std::uint8_t{0xA5});
  }
  unsigned usable = 0;
  for (unsigned r = 0; r < p && k + r < 256; ++r) usable += bit(parity_bits, r) ? 1 : 0;

  FecWork work;
  std::vector<std::uint8_t> ref_frame = damaged;
  std::vector<std::uint8_t> ref_parity = parity;
  // Parity bits beyond the P shards sent stand for shards never received: the buffer holds P.
  const std::array<std::uint64_t, 2> sent_bits{p >= 64 ? parity_bits[0] : parity_bits[0] & ((1ull << p) - 1),
                                               p > 64 ? parity_bits[1] & (p >= 128 ? ~0ull : (1ull << (p - 64)) - 1) : 0};
  const auto decoded = fec_decode_reference(work, k, ref_frame, data_bits, ref_parity, sent_bits);
  if (decoded) {
    check(*decoded == missing);
    check(ref_frame == frame);
  } else {
    check(missing > usable || missing > FEC_MAX_PARITY);
  }
  for (const auto& kernel : fec_detail::fec_kernels()) {
    std::vector<std::uint8_t> f = damaged;
    std::vector<std::uint8_t> par = parity;
    const auto r = fec_detail::decode_with(kernel, work, k, f, data_bits, par, sent_bits);
    check(r == decoded);
    if (r) check(f == frame);
  }
  return 0;
}
