#pragma once
// Inside the erasure code: the checks and decode planning shared by the reference and fast
// paths, and the multiply-accumulate kernels the fast paths choose from at run time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "proto/fec.hpp"

namespace glw::fec_detail {

// out[i] = sum over j < nsrc of coef[i * coef_stride + j] * src[j], over `len` bytes, i < nout.
// nout is at most the kernel's `max_out`; outputs never overlap sources.
using DotProduct = void (*)(std::size_t len, unsigned nsrc, unsigned nout, const std::uint8_t* coef,
                            std::size_t coef_stride, const std::uint8_t* const* src, std::uint8_t* const* out);

struct FecKernel {
  std::string_view name;
  DotProduct dot;
  unsigned max_out;
};

// Every kernel this CPU can run, the portable table-lookup one first, the fastest last.
std::span<const FecKernel> fec_kernels();
const FecKernel& fec_fastest_kernel();

// The portable kernel: one product-table lookup per byte; also the vector kernels' path for
// runs shorter than one vector.
void dot_table(std::size_t len, unsigned nsrc, unsigned nout, const std::uint8_t* coef, std::size_t coef_stride,
               const std::uint8_t* const* src, std::uint8_t* const* out);

// Appends the vector kernels this CPU and its operating system support, slowest first;
// returns how many were added.
std::size_t add_vector_kernels(std::span<FecKernel> out);

std::expected<void, FecError> check_encode(std::span<const std::uint8_t> data, std::size_t data_stride, unsigned k,
                                           std::size_t last_len, std::span<std::uint8_t> parity,
                                           std::size_t parity_stride, unsigned p);

// Decoding steps up to the choice of shards: fills work.missing and work.parity_used and
// returns how many data shards are missing (0: nothing to do).
std::expected<unsigned, FecError> plan_decode(FecWork& work, unsigned k, std::span<const std::uint8_t> frame,
                                              std::span<const std::uint64_t> data_received,
                                              std::span<const std::uint8_t> parity,
                                              std::span<const std::uint64_t, 2> parity_received);

std::expected<void, FecError> encode_with(const FecKernel& kernel, std::span<const std::uint8_t> data,
                                          std::size_t data_stride, unsigned k, std::size_t last_len,
                                          std::span<std::uint8_t> parity, std::size_t parity_stride, unsigned p);
// What rebuilding takes once the matrix work is done: missing shard m is the dot product of
// row m of `coef` (e rows of K) with the K shards in `src`, written to out[m].
struct Rebuild {
  std::array<const std::uint8_t*, FEC_MAX_DATA> src{};
  std::array<std::uint8_t*, FEC_MAX_PARITY> out{};
  const std::uint8_t* coef = nullptr;  // in work.matrix
};
// Plans the decoding and computes the coefficients; returns e, the number of shards to rebuild.
std::expected<unsigned, FecError> plan_rebuild(const FecKernel& kernel, FecWork& work, unsigned k,
                                               std::span<std::uint8_t> frame,
                                               std::span<const std::uint64_t> data_received,
                                               std::span<std::uint8_t> parity,
                                               std::span<const std::uint64_t, 2> parity_received, Rebuild& plan);
std::expected<unsigned, FecError> decode_with(const FecKernel& kernel, FecWork& work, unsigned k,
                                              std::span<std::uint8_t> frame,
                                              std::span<const std::uint64_t> data_received,
                                              std::span<std::uint8_t> parity,
                                              std::span<const std::uint64_t, 2> parity_received);

}  // namespace glw::fec_detail
