#pragma once
// Systematic Cauchy Reed-Solomon erasure code over GF(2^8) for the shards of one video frame.
// The K data shards travel as they are; parity shard r (shard index K + r) is
//   parity_r = sum over j of c(K + r, j) * data_j, byte by byte, with c(i, j) = 1 / (i XOR j),
// the last data shard counting as zero-padded to a whole shard. Up to 128 lost data shards are
// rebuilt from as many received parity shards. Nothing here allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "proto/datagram_error.hpp"
#include "proto/media.hpp"

namespace glw {

inline constexpr std::size_t FEC_SHARD = SHARD_PAYLOAD;           // payload bytes of one shard
inline constexpr unsigned FEC_MAX_PARITY = MAX_PARITY_SHARDS;     // parity per frame, and data shards rebuilt
inline constexpr unsigned FEC_MAX_DATA = MAX_PARITY_DATA_SHARDS;  // the largest K that can have parity
inline constexpr unsigned FEC_MAX_SHARDS = MAX_SHARDS_WITH_PARITY;  // K + P at most

enum class FecError : std::uint8_t {
  OutOfRange,      // K, P, K + P, a shard length or a stride outside the code's limits
  BufferTooSmall,  // a buffer cannot hold the shards it should
  TooManyMissing,  // more than 128 data shards are missing
  TooFewParity,    // fewer usable parity shards than missing data shards
  Singular,        // the decoding matrix has no inverse
};
std::string_view fec_error_text(FecError e);

// The decoder's work area, owned by the caller and reused for every frame.
struct FecWork {
  std::array<std::uint8_t, FEC_MAX_PARITY> missing{};      // missing data indices, ascending
  std::array<std::uint8_t, FEC_MAX_PARITY> parity_used{};  // parity indices r used, ascending
  std::array<std::uint8_t, FEC_MAX_PARITY * FEC_MAX_PARITY> matrix{};
  std::array<std::uint8_t, FEC_MAX_PARITY * FEC_MAX_PARITY> inverse{};
};

// Writes P parity datagrams after the K data datagrams of a fragmented frame in its send buffer
// (1200-byte stride): datagram K + r gets the frame's Video header with shard index K + r and
// parity shard r as its full 1176-byte payload. P = 0 does nothing. Errors: OutOfRange for P, K
// or K + P outside the limits (or a fragment description that does not match its header),
// BufferTooSmall for a buffer shorter than (K + P) * 1200 bytes.
DatagramResult<void> fec_encode(std::span<std::uint8_t> buffer, const FragmentedFrame& frame, unsigned p);

// Computes P parity shards over K data shards. Data shard j starts at data[j * data_stride]; all
// are FEC_SHARD bytes except the last, which has `last_len` bytes (1..FEC_SHARD) and counts as
// zero beyond them. Parity shard r is written whole (FEC_SHARD bytes) at parity[r * parity_stride].
// Strides are at least FEC_SHARD; the two buffers must not overlap. P = 0 does nothing.
// In a send buffer of 1200-byte datagrams with 24-byte headers both strides are 1200.
std::expected<void, FecError> fec_encode_shards(std::span<const std::uint8_t> data, std::size_t data_stride,
                                                unsigned k, std::size_t last_len,
                                                std::span<std::uint8_t> parity, std::size_t parity_stride,
                                                unsigned p);

// Rebuilds the missing data shards of a frame. `frame` holds the K data shards at a FEC_SHARD
// stride (received ones in place, the last zero-padded; missing ones are overwritten);
// `data_received` has bit j (word j / 64, bit j % 64) set for each received data shard, a bit
// beyond its end counting as missing. `parity` holds received parity shard r at r * FEC_SHARD,
// and bit r of `parity_received` says it arrived; parity r is usable only while K + r <= 255.
// The parity buffer may be used as scratch. Returns the number of shards rebuilt.
std::expected<unsigned, FecError> fec_decode(FecWork& work, unsigned k, std::span<std::uint8_t> frame,
                                             std::span<const std::uint64_t> data_received,
                                             std::span<std::uint8_t> parity,
                                             std::span<const std::uint64_t, 2> parity_received);

// The same two operations computed literally from the definition, a product-table lookup per
// byte and Gauss-Jordan inversion; the fast paths above give bit-identical results.
std::expected<void, FecError> fec_encode_shards_reference(std::span<const std::uint8_t> data,
                                                          std::size_t data_stride, unsigned k,
                                                          std::size_t last_len, std::span<std::uint8_t> parity,
                                                          std::size_t parity_stride, unsigned p);
std::expected<unsigned, FecError> fec_decode_reference(FecWork& work, unsigned k, std::span<std::uint8_t> frame,
                                                       std::span<const std::uint64_t> data_received,
                                                       std::span<std::uint8_t> parity,
                                                       std::span<const std::uint64_t, 2> parity_received);

// The name of the kernel the fast paths use on this CPU ("gfni-avx512", "avx2", ...).
std::string_view fec_kernel_name();

}  // namespace glw
