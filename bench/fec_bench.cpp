// Erasure code throughput at 1176-byte shards, ours beside Intel ISA-L's ec_encode_data fed the
// same Cauchy coefficients. Bytes counted: the K data shards of a frame (K * 1176) per call.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "proto/fec.hpp"
#include "proto/fec_kernel.hpp"
#include "proto/gf256.hpp"

namespace {

using namespace glw;

// A 24-byte header followed by a 1176-byte shard fills each 1200-byte stride exactly.
constexpr std::size_t STRIDE = 1200;  // datagram stride in the send buffer
constexpr std::size_t HEADER = 24;

struct Shape {
  unsigned k, p;
};
// Pairs of K data shards and P parity shards. The largest, 171+85 and 254+2, come to 256 shards,
// and P never exceeds K.
constexpr Shape SHAPES[] = {{8, 2}, {16, 4}, {32, 7}, {64, 13}, {171, 85}, {254, 2}};

// A send buffer of K data datagrams with room for P parity datagrams behind them.
struct Frame {
  unsigned k, p;
  std::vector<std::uint8_t> buf;
  std::vector<std::uint8_t*> data, parity;
  explicit Frame(Shape s) : k(s.k), p(s.p), buf((s.k + s.p) * STRIDE) {
    // Seeded by the shape, so every run of a shape encodes the same bytes.
    std::mt19937 rng(s.k * 1000 + s.p);
    for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
    // Pointers to the shard inside each datagram, skipping its header, as ISA-L takes arrays of
    // shard pointers; the first k point to data and the rest to parity.
    for (unsigned j = 0; j < k + p; ++j) (j < k ? data : parity).push_back(buf.data() + j * STRIDE + HEADER);
  }
  // Starts at the first data shard; the encoder steps through it by STRIDE, k times.
  std::span<const std::uint8_t> data_span() const { return std::span(buf).subspan(HEADER); }
  // Starts at the shard of datagram k, the first parity slot.
  std::span<std::uint8_t> parity_span() { return std::span(buf).subspan(k * STRIDE + HEADER); }
};

void fail(const char* what) {
  std::fprintf(stderr, "fec_bench: %s\n", what);
  std::exit(1);
}

void encode_ours(benchmark::State& state, Shape s) {
  Frame f(s);
  for (auto _ : state) {
    if (!fec_encode_shards(f.data_span(), STRIDE, s.k, FEC_SHARD, f.parity_span(), STRIDE, s.p)) fail("encode");
    benchmark::ClobberMemory();
  }
  // Only data bytes are counted. For example, 16+4 gives 16 × 1176 = 18816 bytes per call.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
  state.SetLabel(std::string(fec_kernel_name()));
}

using IsalEncode = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

void encode_isal_with(benchmark::State& state, Shape s, IsalEncode encode) {
  Frame f(s);
  std::vector<std::uint8_t> coef(s.p * s.k);
  for (unsigned r = 0; r < s.p; ++r) {
    // A P × K row-major matrix: row r, column j holds cauchy_coefficient(k + r, j), the
    // coefficients the comparison below expects ours to use too.
    for (unsigned j = 0; j < s.k; ++j) coef[r * s.k + j] = cauchy_coefficient(s.k + r, j);
  }
  // ec_init_tables expands each coefficient into 32 bytes of table.
  std::vector<std::uint8_t> tables(32 * s.k * s.p);
  ec_init_tables(static_cast<int>(s.k), static_cast<int>(s.p), coef.data(), tables.data());
  // One encode before timing, checked byte for byte against ours written to a separate contiguous
  // buffer; a mismatch ends the program.
  encode(FEC_SHARD, static_cast<int>(s.k), static_cast<int>(s.p), tables.data(), f.data.data(), f.parity.data());
  // Same coefficients, same parity.
  std::vector<std::uint8_t> ours(s.p * FEC_SHARD);
  if (!fec_encode_shards(f.data_span(), STRIDE, s.k, FEC_SHARD, ours, FEC_SHARD, s.p)) fail("encode");
  for (unsigned r = 0; r < s.p; ++r) {
    if (std::memcmp(ours.data() + r * FEC_SHARD, f.parity[r], FEC_SHARD) != 0) fail("ISA-L parity differs");
  }
  for (auto _ : state) {
    encode(FEC_SHARD, static_cast<int>(s.k), static_cast<int>(s.p), tables.data(), f.data.data(), f.parity.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
}

void encode_isal(benchmark::State& state, Shape s) { encode_isal_with(state, s, ec_encode_data); }

// A received frame with min(P, K) data shards lost, spread over the frame, and all parity in.
struct Received {
  // lost is min(P, K), which equals P for every shape in SHAPES.
  unsigned k, lost;
  std::vector<std::uint8_t> frame, parity, original;
  // Four 64-bit words give 256 bits, enough for K up to 254.
  std::vector<std::uint64_t> data_bits;
  // Two 64-bit words give 128 bits, enough for P up to 85.
  std::array<std::uint64_t, 2> parity_bits{};
  explicit Received(Shape s)
      : k(s.k), lost(std::min(s.p, s.k)), frame(s.k * FEC_SHARD), parity(s.p * FEC_SHARD), data_bits(4, 0) {
    std::mt19937 rng(s.k);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
    original = frame;
    if (!fec_encode_shards(frame, FEC_SHARD, k, FEC_SHARD, parity, FEC_SHARD, s.p)) fail("encode");
    for (unsigned j = 0; j < k; ++j) data_bits[j / 64] |= 1ull << (j % 64);
    for (unsigned i = 0; i < lost; ++i) {
      // Spreads the losses evenly. For example, K = 16 and 4 lost picks shards 0, 4, 8 and 12.
      const unsigned j = i * k / lost;
      data_bits[j / 64] &= ~(1ull << (j % 64));
      // A lost shard is zeroed and its bit cleared, so only a real rebuild can make check() pass.
      std::memset(frame.data() + j * FEC_SHARD, 0, FEC_SHARD);
    }
    for (unsigned r = 0; r < s.p; ++r) parity_bits[r / 64] |= 1ull << (r % 64);
  }
  void check() const {
    if (frame != original) fail("decode did not rebuild the frame");
  }
};

void decode_ours(benchmark::State& state, Shape s) {
  Received rx(s);
  FecWork work;
  for (auto _ : state) {
    // fec_decode must report exactly lost shards rebuilt on every pass.
    if (fec_decode(work, rx.k, rx.frame, rx.data_bits, rx.parity, rx.parity_bits) != rx.lost) fail("decode");
    benchmark::ClobberMemory();
  }
  // Checked once, after timing, so the comparison stays out of the figure.
  rx.check();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
  state.SetLabel(std::string(fec_kernel_name()));
}

// ISA-L does the data pass with our decoding coefficients; the matrix work is ours on both
// sides, and ISA-L's table expansion is counted, as a decoder pays it for every loss pattern.
void decode_isal(benchmark::State& state, Shape s) {
  Received rx(s);
  FecWork work;
  std::vector<std::uint8_t> tables(32 * s.k * rx.lost);
  // The plan (coefficients, source and output pointers) comes from our fastest kernel, so both
  // decode benchmarks invert the same matrix.
  const auto& kernel = fec_detail::fec_fastest_kernel();
  for (auto _ : state) {
    fec_detail::Rebuild plan;
    auto e = fec_detail::plan_rebuild(kernel, work, rx.k, rx.frame, rx.data_bits, rx.parity, rx.parity_bits, plan);
    if (e != rx.lost) fail("decode plan");
    // The tables are rebuilt inside the loop and so are timed.
    ec_init_tables(static_cast<int>(s.k), static_cast<int>(*e), const_cast<std::uint8_t*>(plan.coef), tables.data());
    ec_encode_data(FEC_SHARD, static_cast<int>(s.k), static_cast<int>(*e), tables.data(),
                   const_cast<std::uint8_t**>(plan.src.data()), plan.out.data());
    benchmark::ClobberMemory();
  }
  rx.check();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
}

// Each vector kernel on its own, for CPUs that lack the fastest one.
void encode_kernel(benchmark::State& state, Shape s, const fec_detail::FecKernel* kernel) {
  Frame f(s);
  for (auto _ : state) {
    // Same as encode_ours but with the chosen kernel instead of the fastest.
    if (!fec_detail::encode_with(*kernel, f.data_span(), STRIDE, s.k, FEC_SHARD, f.parity_span(), STRIDE, s.p)) {
      fail("encode");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
}

void decode_kernel(benchmark::State& state, Shape s, const fec_detail::FecKernel* kernel) {
  Received rx(s);
  FecWork work;
  for (auto _ : state) {
    if (fec_detail::decode_with(*kernel, work, rx.k, rx.frame, rx.data_bits, rx.parity, rx.parity_bits) != rx.lost) {
      fail("decode");
    }
    benchmark::ClobberMemory();
  }
  rx.check();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.k * FEC_SHARD));
}

// Registers four benchmarks per shape, an encode and a decode per kernel and shape, and ISA-L's
// SSE and AVX2 encoders per shape.
int register_all() {
  for (const auto& s : SHAPES) {
    const std::string name = std::to_string(s.k) + "+" + std::to_string(s.p);
    benchmark::RegisterBenchmark(("encode/ours/" + name).c_str(), encode_ours, s);
    benchmark::RegisterBenchmark(("encode/isal/" + name).c_str(), encode_isal, s);
    benchmark::RegisterBenchmark(("decode/ours/" + name).c_str(), decode_ours, s);
    benchmark::RegisterBenchmark(("decode/isal/" + name).c_str(), decode_isal, s);
  }
  for (const auto& kernel : fec_detail::fec_kernels()) {
    for (const auto& s : SHAPES) {
      const std::string name = std::string(kernel.name) + "/" + std::to_string(s.k) + "+" + std::to_string(s.p);
      benchmark::RegisterBenchmark(("kernel/encode/" + name).c_str(), encode_kernel, s, &kernel);
      benchmark::RegisterBenchmark(("kernel/decode/" + name).c_str(), decode_kernel, s, &kernel);
    }
  }
  // ISA-L's own narrower kernels, beside ours of the same width.
  for (const auto& s : SHAPES) {
    const std::string name = std::to_string(s.k) + "+" + std::to_string(s.p);
    benchmark::RegisterBenchmark(("kernel/encode/isal-sse/" + name).c_str(), encode_isal_with, s, ec_encode_data_sse);
    benchmark::RegisterBenchmark(("kernel/encode/isal-avx2/" + name).c_str(), encode_isal_with, s,
                                 ec_encode_data_avx2);
  }
  return 0;
}
// A namespace-scope initializer, so the registration runs before the main that BENCHMARK_MAIN
// defines.
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
