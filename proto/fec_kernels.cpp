// The portable kernel and the run-time choice among the kernels this CPU can run.
#include <array>
#include <cstring>

#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"

namespace glw::fec_detail {

// For each output i, the buffer is zeroed first and then XORed with the product-table row of
// coef[i * coef_stride + j] applied to src[j], for every j. Because the clear comes before any
// source is read, an output buffer that is also one of the sources would be read as zeros.
void dot_table(std::size_t len, unsigned nsrc, unsigned nout, const std::uint8_t* coef, std::size_t coef_stride,
               const std::uint8_t* const* src, std::uint8_t* const* out) {
  for (unsigned i = 0; i < nout; ++i) {
    std::uint8_t* o = out[i];
    std::memset(o, 0, len);
    for (unsigned j = 0; j < nsrc; ++j) {
      const auto& row = GF.mul[coef[i * coef_stride + j]];
      const std::uint8_t* s = src[j];
      for (std::size_t b = 0; b < len; ++b) o[b] ^= row[s[b]];
    }
  }
}

namespace {

struct KernelList {
  std::array<FecKernel, 8> items{};
  std::size_t count = 0;
};

KernelList detect() {
  KernelList list;
  // The table kernel is always entry 0, so count is at least 1 and fec_fastest_kernel's count - 1
  // cannot underflow. The vector kernels follow in the order add_vector_kernels appends them.
  list.items[list.count++] = {"table", dot_table, 32};
  // The subspan leaves the seven free slots, so at most seven vector kernels fit.
  list.count += add_vector_kernels(std::span(list.items).subspan(list.count));
  return list;
}

const KernelList& kernels() {
  // A function-local static, so detect() runs once, on first use, and concurrent first calls wait
  // for it.
  static const KernelList list = detect();
  return list;
}

}  // namespace

std::span<const FecKernel> fec_kernels() { return {kernels().items.data(), kernels().count}; }

// Takes the last kernel detected as the fastest one.
const FecKernel& fec_fastest_kernel() { return kernels().items[kernels().count - 1]; }

}  // namespace glw::fec_detail
