// The CPU prep pass: a BGRA desktop with a 32 x 32 pointer blended in, to NV12. The fast pass
// with each conversion kernel, beside the per-pixel reference it is checked against; times are
// milliseconds per frame (CPU is one core's work; Time is wall clock, so it shows a busy machine).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "host/prep_fast.hpp"
#include "host/prep_reference.hpp"

namespace {

using namespace glw;

// Every member is built once per benchmark, so a timed frame only converts. At 1920 x 1080 the
// desktop is 8,294,400 bytes (four per pixel), luma 2,073,600 and chroma 1,036,800 (half of luma),
// with the pointer shown at (400, 300).
struct Scene {
  std::uint32_t width, height;
  std::vector<std::uint8_t> desktop, luma, chroma;
  CursorPlanes cursor;
  PointerState pointer{400, 300, true};

  Scene(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), desktop(std::size_t{w} * h * 4), luma(std::size_t{w} * h), chroma(std::size_t{w} * h / 2) {
    // The fixed seed gives every run and every kernel the same desktop and pointer, so their times
    // compare the same input.
    std::mt19937 rng(7);
    for (auto& b : desktop) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> shape(32 * 32 * 4);
    for (auto& b : shape) b = static_cast<std::uint8_t>(rng());
    // The 32 x 32 colour shape is converted here, outside the timed loop, so only the blend onto
    // the desktop is measured.
    convert_pointer_shape(cursor, {32, 32, 32 * 4, PointerShapeKind::Color}, shape);
  }
  // Rows are packed tight: the stride is exactly width times four bytes.
  DesktopImage image() const { return {desktop.data(), std::size_t{width} * 4, width, height, DesktopFormat::Bgra8}; }
  PrepSettings settings() const { return {width, height, 0, 1.0f}; }
  // The chroma plane uses the luma stride, because one chroma row holds width / 2 pairs of
  // interleaved samples, which is width bytes.
  Nv12Target target() { return {luma.data(), width, chroma.data(), width, width, height}; }
};

void report(benchmark::State& state, const Scene& scene) {
  // The rate counts the BGRA input read per frame, not the NV12 output written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * scene.width * scene.height * 4);
}

void fast(benchmark::State& state, std::uint32_t w, std::uint32_t h, PrepKernel kernel) {
  // Without this check the kernel would run instructions the processor lacks, so the run is
  // skipped and reported instead.
  if (!prep_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  Scene scene(w, h);
  // The scratch is made once and reused for every frame.
  PrepScratch scratch;
  scratch.kernel = kernel;
  for (auto _ : state) {
    prep_fast(scene.image(), scene.settings(), &scene.cursor, scene.pointer, scene.target(), scratch);
    // These two keep the compiler from treating the plane writes as unused and dropping the
    // conversion.
    benchmark::DoNotOptimize(scene.luma.data());
    benchmark::ClobberMemory();
  }
  report(state, scene);
}

void reference(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  Scene scene(w, h);
  for (auto _ : state) {
    prep_reference(scene.image(), scene.settings(), &scene.cursor, scene.pointer, scene.target());
    benchmark::DoNotOptimize(scene.luma.data());
    benchmark::ClobberMemory();
  }
  report(state, scene);
}

// Only 1080p runs all three kernels and the reference; 720p and 2160p use AVX2 alone.
BENCHMARK_CAPTURE(fast, 1080p_avx2, 1920, 1080, PrepKernel::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast, 1080p_sse2, 1920, 1080, PrepKernel::Sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast, 1080p_scalar, 1920, 1080, PrepKernel::Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast, 720p_avx2, 1280, 720, PrepKernel::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fast, 2160p_avx2, 3840, 2160, PrepKernel::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, 1080p, 1920, 1080)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
