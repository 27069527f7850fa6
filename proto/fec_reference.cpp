// The erasure code computed literally from its definition: one product-table lookup per byte
// and Gauss-Jordan inversion. It is the yardstick the fast kernels are tested against.
#include <algorithm>
#include <cstring>
#include <utility>

#include "proto/fec.hpp"
#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"

namespace glw {

namespace {

// dst ^= c * src over n bytes.
void mul_add(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, std::uint8_t c) {
  // With c = 0 the row is all zeros and dst is unchanged. With c = 1, mul[1][b] = b, so this is a
  // plain XOR.
  const auto& row = GF.mul[c];
  for (std::size_t i = 0; i < n; ++i) dst[i] ^= row[src[i]];
}

// Inverts the n x n matrix `a` (row stride FEC_MAX_PARITY, destroyed) into `inv`.
bool gauss_jordan(unsigned n, std::uint8_t* a, std::uint8_t* inv) {
  // Rows sit FEC_MAX_PARITY bytes apart and only the first n columns are touched. inv starts as
  // the identity.
  constexpr std::size_t S = FEC_MAX_PARITY;
  for (unsigned r = 0; r < n; ++r) {
    std::memset(inv + r * S, 0, n);
    inv[r * S + r] = 1;
  }
  for (unsigned col = 0; col < n; ++col) {
    unsigned pivot = col;
    while (pivot < n && a[pivot * S + col] == 0) ++pivot;
    if (pivot == n) return false;
    if (pivot != col) {
      std::swap_ranges(a + pivot * S, a + pivot * S + n, a + col * S);
      std::swap_ranges(inv + pivot * S, inv + pivot * S + n, inv + col * S);
    }
    // The pivot search guarantees a non-zero entry, as gf_inv needs; scaling by its inverse makes
    // the pivot 1.
    const std::uint8_t scale = gf_inv(a[col * S + col]);
    for (unsigned i = 0; i < n; ++i) {
      a[col * S + i] = gf_mul(a[col * S + i], scale);
      inv[col * S + i] = gf_mul(inv[col * S + i], scale);
    }
    // Adding f times the pivot row, whose pivot is now 1, clears column col in row r, since f XOR
    // f = 0.
    for (unsigned r = 0; r < n; ++r) {
      const std::uint8_t f = a[r * S + col];
      if (r == col || f == 0) continue;
      mul_add(a + r * S, a + col * S, n, f);
      mul_add(inv + r * S, inv + col * S, n, f);
    }
  }
  return true;
}

}  // namespace

std::expected<void, FecError> fec_encode_shards_reference(std::span<const std::uint8_t> data,
                                                          std::size_t data_stride, unsigned k,
                                                          std::size_t last_len, std::span<std::uint8_t> parity,
                                                          std::size_t parity_stride, unsigned p) {
  // Nothing to write, so success is returned before any argument checks.
  if (p == 0) return {};
  if (auto ok = fec_detail::check_encode(data, data_stride, k, last_len, parity, parity_stride, p); !ok) return ok;
  for (unsigned r = 0; r < p; ++r) {
    std::uint8_t* out = parity.data() + r * parity_stride;
    // All FEC_SHARD bytes are cleared, but the last data shard adds only last_len bytes, as if it
    // were zero-padded.
    std::memset(out, 0, FEC_SHARD);
    for (unsigned j = 0; j < k; ++j) {
      const std::size_t len = j + 1 == k ? last_len : FEC_SHARD;
      // Row k + r against data column j; j < k, so the two indices differ.
      mul_add(out, data.data() + j * data_stride, len, cauchy_coefficient(k + r, j));
    }
  }
  return {};
}

std::expected<unsigned, FecError> fec_decode_reference(FecWork& work, unsigned k, std::span<std::uint8_t> frame,
                                                       std::span<const std::uint64_t> data_received,
                                                       std::span<std::uint8_t> parity,
                                                       std::span<const std::uint64_t, 2> parity_received) {
  auto planned = fec_detail::plan_decode(work, k, frame, data_received, parity, parity_received);
  // An error, or nothing missing, passes straight through.
  if (!planned || *planned == 0) return planned;
  const unsigned e = *planned;
  constexpr std::size_t S = FEC_MAX_PARITY;

  // Rows are the parity shards used, columns the missing data indices. With e = 1 this is the
  // single coefficient c, its inverse is 1/c, and the lost shard becomes the reduced parity
  // divided by c.
  for (unsigned l = 0; l < e; ++l) {
    for (unsigned m = 0; m < e; ++m) {
      work.matrix[l * S + m] = cauchy_coefficient(k + work.parity_used[l], work.missing[m]);
    }
  }
  if (!gauss_jordan(e, work.matrix.data(), work.inverse.data())) return std::unexpected(FecError::Singular);

  // Take the received data out of each parity shard used.
  for (unsigned l = 0; l < e; ++l) {
    std::uint8_t* pl = parity.data() + work.parity_used[l] * FEC_SHARD;
    // The walk steps m past each missing index, which relies on work.missing being in ascending
    // order.
    for (unsigned j = 0, m = 0; j < k; ++j) {
      if (m < e && work.missing[m] == j) {
        ++m;
        continue;
      }
      // XOR removes each known shard's share, so afterwards each parity shard holds only the
      // missing shards' sum. The parity buffers are modified in place.
      mul_add(pl, frame.data() + j * FEC_SHARD, FEC_SHARD, cauchy_coefficient(k + work.parity_used[l], j));
    }
  }
  for (unsigned m = 0; m < e; ++m) {
    std::uint8_t* dm = frame.data() + work.missing[m] * FEC_SHARD;
    // Missing shard m is the sum over l of inverse[m][l] times reduced parity shard l.
    std::memset(dm, 0, FEC_SHARD);
    for (unsigned l = 0; l < e; ++l) {
      mul_add(dm, parity.data() + work.parity_used[l] * FEC_SHARD, FEC_SHARD, work.inverse[m * S + l]);
    }
  }
  return e;
}

}  // namespace glw
