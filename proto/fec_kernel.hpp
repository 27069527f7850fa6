#pragma once
// Inside the erasure code: the checks and decode planning shared by the reference and fast
// paths, and the multiply-accumulate kernels the fast paths choose from at run time.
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
std::expected<unsigned, FecError> decode_with(const FecKernel& kernel, FecWork& work, unsigned k,
                                              std::span<std::uint8_t> frame,
                                              std::span<const std::uint64_t> data_received,
                                              std::span<std::uint8_t> parity,
                                              std::span<const std::uint64_t, 2> parity_received);

}  // namespace glw::fec_detail
