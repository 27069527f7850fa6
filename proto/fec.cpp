/*
 * Implements the erasure code's encode and rebuild steps and wraps them for the send buffer of a
 * video frame. Encoding checks sizes, builds one row of Cauchy coefficients per parity shard and
 * hands groups of outputs to the fastest dot-product kernel. Decoding lists the missing data
 * shards, picks as many received parity shards, and inverts that square Cauchy submatrix in closed
 * form. It then folds the received-data terms into one coefficient matrix and rebuilds every
 * missing shard in one kernel pass. FecWork carries the missing list, the chosen parity, the
 * inverse and the matrix between these steps, and the Rebuild plan points into it.
 */
#include "proto/fec.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"

namespace glw {

std::string_view fec_error_text(FecError e) {
  switch (e) {
    case FecError::OutOfRange: return "field out of range";
    case FecError::BufferTooSmall: return "output buffer too small";
    case FecError::TooManyMissing: return "more data shards missing than parity can rebuild";
    case FecError::TooFewParity: return "too few parity shards";
    case FecError::Singular: return "decoding matrix not invertible";
  }
  // Reached only for a value outside the enumerators.
  return "unknown erasure code error";
}

namespace fec_detail {

namespace {

// Bytes a strided run of n shards spans: n - 1 strides and one final length.
constexpr std::size_t span_of(unsigned n, std::size_t stride, std::size_t last) {
  // Example: 3 shards at stride 1200 with a 500-byte last shard span 2 * 1200 + 500 = 2900 bytes.
  return static_cast<std::size_t>(n - 1) * stride + last;
}

bool bit(std::span<const std::uint64_t> words, unsigned i) {
  // A bit past the end of the words reads as not received, so a short span marks the trailing
  // shards missing.
  return i / 64 < words.size() && ((words[i / 64] >> (i % 64)) & 1) != 0;
}

}  // namespace

std::expected<void, FecError> check_encode(std::span<const std::uint8_t> data, std::size_t data_stride, unsigned k,
                                           std::size_t last_len, std::span<std::uint8_t> parity,
                                           std::size_t parity_stride, unsigned p) {
  if (p > FEC_MAX_PARITY || k < 1 || k > FEC_MAX_DATA || k + p > FEC_MAX_SHARDS) {
    return std::unexpected(FecError::OutOfRange);
  }
  // A stride below FEC_SHARD would make consecutive shards overlap.
  if (last_len < 1 || last_len > FEC_SHARD || data_stride < FEC_SHARD || parity_stride < FEC_SHARD) {
    return std::unexpected(FecError::OutOfRange);
  }
  if (data.size() < span_of(k, data_stride, last_len) || parity.size() < span_of(p, parity_stride, FEC_SHARD)) {
    return std::unexpected(FecError::BufferTooSmall);
  }
  return {};
}

std::expected<unsigned, FecError> plan_decode(FecWork& work, unsigned k, std::span<const std::uint8_t> frame,
                                              std::span<const std::uint64_t> data_received,
                                              std::span<const std::uint8_t> parity,
                                              std::span<const std::uint64_t, 2> parity_received) {
  if (k < 1 || k > FEC_MAX_DATA) return std::unexpected(FecError::OutOfRange);
  // The frame must hold K whole shards, even when the last one is short.
  if (frame.size() < k * FEC_SHARD) return std::unexpected(FecError::BufferTooSmall);
  unsigned missing = 0;
  for (unsigned j = 0; j < k; ++j) {
    if (bit(data_received, j)) continue;
    // Fails before an index would be written past the end of work.missing.
    if (missing == FEC_MAX_PARITY) return std::unexpected(FecError::TooManyMissing);
    work.missing[missing++] = static_cast<std::uint8_t>(j);
  }
  // Nothing lost: no parity is chosen and the parity buffer is not checked.
  if (missing == 0) return 0u;
  unsigned used = 0;
  // Takes the lowest received parity indices until there are enough. For example, 2 missing shards
  // with parity 0, 3 and 5 received use {0, 3}.
  for (unsigned r = 0; r < FEC_MAX_PARITY && used < missing && k + r < FEC_MAX_SHARDS; ++r) {
    if (bit(parity_received, r)) work.parity_used[used++] = static_cast<std::uint8_t>(r);
  }
  if (used < missing) return std::unexpected(FecError::TooFewParity);
  // Only the highest chosen shard matters: with {0, 3} the buffer needs 4 * FEC_SHARD bytes.
  if (parity.size() < (work.parity_used[used - 1] + 1u) * FEC_SHARD) {
    return std::unexpected(FecError::BufferTooSmall);
  }
  return missing;
}

std::expected<void, FecError> encode_with(const FecKernel& kernel, std::span<const std::uint8_t> data,
                                          std::size_t data_stride, unsigned k, std::size_t last_len,
                                          std::span<std::uint8_t> parity, std::size_t parity_stride, unsigned p) {
  // P = 0 returns before the checks, so it succeeds whatever K and the buffers are.
  if (p == 0) return {};
  if (auto ok = check_encode(data, data_stride, k, last_len, parity, parity_stride, p); !ok) return ok;

  std::array<const std::uint8_t*, FEC_MAX_DATA> src;
  for (unsigned j = 0; j < k; ++j) src[j] = data.data() + j * data_stride;
  // The kernels work on whole shards: a short last shard is read from a zero-padded copy.
  alignas(64) std::array<std::uint8_t, FEC_SHARD> last{};
  // The kernels read FEC_SHARD bytes from every source, so a 500-byte last shard is read from this
  // zeroed copy instead of past its end.
  if (last_len < FEC_SHARD) {
    std::memcpy(last.data(), src[k - 1], last_len);
    src[k - 1] = last.data();
  }

  constexpr unsigned MAX_GROUP = 32;
  std::array<std::uint8_t, MAX_GROUP * FEC_MAX_DATA> coef;
  std::array<std::uint8_t*, MAX_GROUP> out;
  // Outputs are grouped to fit both the kernel and coef. With P = 40 and a kernel max_out of at
  // least 32, the groups are 32 and 8.
  const unsigned group = std::min(kernel.max_out, MAX_GROUP);
  for (unsigned first = 0; first < p; first += group) {
    const unsigned n = std::min(group, p - first);
    for (unsigned i = 0; i < n; ++i) {
      // Row i holds the coefficients of parity shard index k + first + i against each data index
      // j.
      for (unsigned j = 0; j < k; ++j) coef[i * k + j] = cauchy_coefficient(k + first + i, j);
      out[i] = parity.data() + (first + i) * parity_stride;
    }
    kernel.dot(FEC_SHARD, k, n, coef.data(), k, src.data(), out.data());
  }
  return {};
}

namespace {

// The inverse of the square Cauchy matrix M[l][m] = 1 / (x_l + y_m) in closed form:
//   inv[m][l] = a_l * b_m / (x_l + y_m), with
//   a_l = prod_k (x_l + y_k) / prod_{k != l} (x_l + x_k), b_m = prod_k (y_m + x_k) / prod_{k != m} (y_m + y_k).
// x are the parity shard indices, y the missing data indices; the sets are disjoint and each
// holds distinct values, so every factor is non-zero. Row stride of the result: n.
// prod_k (v_i + w_k) / prod_{k != i} (v_i + v_k) over n values each.
std::uint8_t cauchy_factor(unsigned n, unsigned i, const std::uint8_t* v, const std::uint8_t* w) {
  // In GF(2^8) addition and subtraction are both XOR, so v[i] ^ w[k] is the sum in the formula
  // above.
  std::uint8_t num = 1;
  std::uint8_t den = 1;
  for (unsigned k = 0; k < n; ++k) {
    num = gf_mul(num, static_cast<std::uint8_t>(v[i] ^ w[k]));
    if (k != i) den = gf_mul(den, static_cast<std::uint8_t>(v[i] ^ v[k]));
  }
  // den is non-zero because the values of v are distinct, so it has an inverse.
  return gf_mul(num, gf_inv(den));
}

void cauchy_inverse(unsigned n, const std::uint8_t* x, const std::uint8_t* y, std::uint8_t* inv) {
  std::array<std::uint8_t, FEC_MAX_PARITY> a;
  std::array<std::uint8_t, FEC_MAX_PARITY> b;
  for (unsigned i = 0; i < n; ++i) {
    a[i] = cauchy_factor(n, i, x, y);
    b[i] = cauchy_factor(n, i, y, x);
  }
  for (unsigned m = 0; m < n; ++m) {
    for (unsigned l = 0; l < n; ++l) {
      // Row m, column l of the inverse, from the two factor lists and 1 / (x_l + y_m).
      inv[m * n + l] = gf_mul(gf_mul(a[l], b[m]), cauchy_coefficient(x[l], y[m]));
    }
  }
}

}  // namespace

// Each missing shard is one dot product over the K shards in hand (received data, then the
// parity used): data_m = sum_l inv[m][l] * (parity_l + sum_j c(x_l, j) * data_j), with the
// received-data part of the coefficients folded into one matrix D = inv * C first.
std::expected<unsigned, FecError> plan_rebuild(const FecKernel& kernel, FecWork& work, unsigned k,
                                               std::span<std::uint8_t> frame,
                                               std::span<const std::uint64_t> data_received,
                                               std::span<std::uint8_t> parity,
                                               std::span<const std::uint64_t, 2> parity_received, Rebuild& plan) {
  auto planned = plan_decode(work, k, frame, data_received, parity, parity_received);
  // An error or a count of 0 passes through unchanged.
  if (!planned || *planned == 0) return planned;
  const unsigned e = *planned;
  const unsigned have = k - e;  // received data shards

  std::array<std::uint8_t, FEC_MAX_PARITY> x;
  // The x values are shard indices K + r, all above every data index, which keeps them apart from
  // y.
  for (unsigned l = 0; l < e; ++l) x[l] = static_cast<std::uint8_t>(k + work.parity_used[l]);
  cauchy_inverse(e, x.data(), work.missing.data(), work.inverse.data());

  std::array<std::uint8_t, FEC_MAX_DATA> received;
  // Both the indices and work.missing ascend, so one pass splits them. With k = 5 and missing {1,
  // 3}, sources are shards 0, 2, 4 and then the parity used.
  for (unsigned j = 0, n = 0, m = 0; j < k; ++j) {
    if (m < e && work.missing[m] == j) {
      ++m;
      continue;
    }
    received[n] = static_cast<std::uint8_t>(j);
    plan.src[n++] = frame.data() + j * FEC_SHARD;
  }
  // The parity shards come after the received data, matching D's column order: data columns, then
  // the inverse.
  for (unsigned l = 0; l < e; ++l) plan.src[have + l] = parity.data() + work.parity_used[l] * FEC_SHARD;

  // D (e rows of k: received-data columns, then the inverse itself) in work.matrix: e * k <= 128 * 128.
  std::uint8_t* const d = work.matrix.data();
  // When every data shard is lost (have == 0), D is the inverse alone.
  if (have > 0) {
    // The l-th missing shard's place, free until the end, holds row l of C at offset 0 and row l
    // of D at ROW; both are padded with zeros to a whole number of the widest vector, so the
    // vector kernels take them whole however few shards arrived.
    constexpr std::size_t ROW = 512;
    // Example: have = 70 gives padded = 128.
    const std::size_t padded = (have + 63) / 64 * 64;
    static_assert(ROW >= FEC_MAX_DATA + 63 && ROW + FEC_MAX_DATA + 63 <= FEC_SHARD);
    // A C row of at most FEC_MAX_DATA + 63 bytes fits before ROW, and a D row of that size fits
    // before the shard's end.
    std::array<const std::uint8_t*, FEC_MAX_PARITY> c_rows;
    std::array<std::uint8_t*, FEC_MAX_PARITY> d_rows;
    for (unsigned l = 0; l < e; ++l) {
      std::uint8_t* place = frame.data() + work.missing[l] * FEC_SHARD;
      // Row l of C: the coefficients of chosen parity l against each received data shard.
      for (unsigned n = 0; n < have; ++n) place[n] = cauchy_coefficient(x[l], received[n]);
      // The zero padding makes the extra columns of D come out zero.
      std::memset(place + have, 0, padded - have);
      c_rows[l] = place;
      d_rows[l] = place + ROW;
    }
    // The e rows of C act as e shards of length padded, so the kernel computes D = inverse * C,
    // one output row per missing shard.
    for (unsigned first = 0; first < e; first += kernel.max_out) {
      const unsigned n = std::min(kernel.max_out, e - first);
      kernel.dot(padded, e, n, work.inverse.data() + first * e, e, c_rows.data(), d_rows.data() + first);
    }
    // D is copied out of the frame before decode_with writes the rebuilt shards over these same
    // places.
    for (unsigned m = 0; m < e; ++m) std::memcpy(d + m * k, d_rows[m], have);
  }
  // The last e columns of each D row are the inverse's row, which multiplies the parity sources.
  for (unsigned m = 0; m < e; ++m) std::memcpy(d + m * k + have, work.inverse.data() + m * e, e);
  for (unsigned m = 0; m < e; ++m) plan.out[m] = frame.data() + work.missing[m] * FEC_SHARD;
  plan.coef = d;
  return e;
}

std::expected<unsigned, FecError> decode_with(const FecKernel& kernel, FecWork& work, unsigned k,
                                              std::span<std::uint8_t> frame,
                                              std::span<const std::uint64_t> data_received,
                                              std::span<std::uint8_t> parity,
                                              std::span<const std::uint64_t, 2> parity_received) {
  Rebuild plan;
  auto planned = plan_rebuild(kernel, work, k, frame, data_received, parity, parity_received, plan);
  if (!planned) return planned;
  const unsigned e = *planned;
  // Each missing shard is one dot product over k sources. With k = 5 and e = 2, those are 3
  // received data shards and 2 parity shards.
  for (unsigned first = 0; first < e; first += kernel.max_out) {
    const unsigned n = std::min(kernel.max_out, e - first);
    kernel.dot(FEC_SHARD, k, n, plan.coef + first * k, k, plan.src.data(), plan.out.data() + first);
  }
  return e;
}

}  // namespace fec_detail

DatagramResult<void> fec_encode(std::span<std::uint8_t> buffer, const FragmentedFrame& frame, unsigned p) {
  if (p == 0) return {};
  const std::uint32_t k = frame.data_shards;
  if (p > FEC_MAX_PARITY || k < 1 || k > FEC_MAX_DATA || k + p > FEC_MAX_SHARDS) {
    return std::unexpected(DatagramError::OutOfRange);
  }
  const std::uint32_t length = frame.header.frame_length;
  // frame_length, the shard count and the last datagram's length must agree before any bytes are
  // written.
  if (length < 1 || length > MAX_FRAME_LENGTH || data_shard_count(length) != k ||
      frame.last_datagram_length != VIDEO_HEADER_SIZE + last_shard_bytes(length)) {
    return std::unexpected(DatagramError::OutOfRange);
  }
  // Each of the K + P datagrams takes one whole MAX_PLAIN_DATAGRAM slot in the buffer.
  if (buffer.size() < (k + p) * MAX_PLAIN_DATAGRAM) return std::unexpected(DatagramError::BufferTooSmall);
  for (unsigned r = 0; r < p; ++r) {
    VideoHeader h = frame.header;
    // Each parity datagram reuses the frame's header; only the shard index changes.
    h.shard_index = static_cast<std::uint16_t>(k + r);
    auto written = write_video_header(h, buffer.subspan((k + r) * MAX_PLAIN_DATAGRAM, VIDEO_HEADER_SIZE));
    if (!written) return std::unexpected(written.error());
  }
  // Both spans start past a header and use the datagram size as stride, so every shard skips its
  // slot's header; parity starts in slot K.
  auto parity = fec_encode_shards(buffer.subspan(VIDEO_HEADER_SIZE), MAX_PLAIN_DATAGRAM, k,
                                  last_shard_bytes(length), buffer.subspan(k * MAX_PLAIN_DATAGRAM + VIDEO_HEADER_SIZE),
                                  MAX_PLAIN_DATAGRAM, p);
  if (!parity) {
    // BufferTooSmall keeps its meaning; every other erasure-code error is reported as OutOfRange.
    return std::unexpected(parity.error() == FecError::BufferTooSmall ? DatagramError::BufferTooSmall
                                                                      : DatagramError::OutOfRange);
  }
  return {};
}

std::expected<void, FecError> fec_encode_shards(std::span<const std::uint8_t> data, std::size_t data_stride,
                                                unsigned k, std::size_t last_len,
                                                std::span<std::uint8_t> parity, std::size_t parity_stride,
                                                unsigned p) {
  return fec_detail::encode_with(fec_detail::fec_fastest_kernel(), data, data_stride, k, last_len, parity,
                                 parity_stride, p);
}

std::expected<unsigned, FecError> fec_decode(FecWork& work, unsigned k, std::span<std::uint8_t> frame,
                                             std::span<const std::uint64_t> data_received,
                                             std::span<std::uint8_t> parity,
                                             std::span<const std::uint64_t, 2> parity_received) {
  return fec_detail::decode_with(fec_detail::fec_fastest_kernel(), work, k, frame, data_received, parity,
                                 parity_received);
}

// The name of the same kernel that fec_encode_shards and fec_decode use.
std::string_view fec_kernel_name() { return fec_detail::fec_fastest_kernel().name; }

}  // namespace glw
