// The viewer presenter's own cost per shown frame: a 720p (or 1080p) NV12 picture drawn
// letterboxed into a 960x540 window and presented, with and without uploading a fresh picture
// first. On llvmpipe the draw call only records the work; the rasterizing and the copy to the
// window happen in the swap, so the two are reported apart (draw_ms, swap_ms) and together.
// Run under a display, e.g.
// xvfb-run -a env LIBGL_ALWAYS_SOFTWARE=1 build/linux-release/bench/presenter_bench
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/video_presenter.hpp"

namespace glw {
namespace {

enum class Picture : std::uint8_t {
  Fresh,    // every frame a new picture goes up first, as while watching moving content
  Resident  // the textures are drawn as they are: llvmpipe's draw + swap alone
};

double since_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run_presenter(benchmark::State& state, Picture picture) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("presenter bench", 0, 0, 960, 540, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  double draw_ms = 0;
  double swap_ms = 0;
  {
    auto presenter = create_video_presenter({window});
    if (!presenter) {
      state.SkipWithError(presenter.error().text().c_str());
      return;
    }
    auto set = (*presenter)->create_plane_slots(width, height, 3);
    if (!set) {
      state.SkipWithError(set.error().text().c_str());
      return;
    }
    // A slot whose picture was never written uploads nothing when drawn.
    if (picture == Picture::Fresh) {
      for (auto& slot : (*set)->slots) {
        auto written = static_cast<CpuPlaneSlot&>(*slot).prepare(width, height);
        if (written) (*written)->fill(63, 102, 240);
      }
    }
    std::uint8_t slot = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      (void)(*presenter)->draw_video(slot, width, height);
      const auto drawn = std::chrono::steady_clock::now();
      (void)(*presenter)->present();
      draw_ms += std::chrono::duration<double, std::milli>(drawn - start).count();
      swap_ms += since_ms(drawn);
      slot = static_cast<std::uint8_t>((slot + 1) % 3);
    }
  }
  SDL_DestroyWindow(window);
  state.counters["draw_ms"] = benchmark::Counter(draw_ms, benchmark::Counter::kAvgIterations);
  state.counters["swap_ms"] = benchmark::Counter(swap_ms, benchmark::Counter::kAvgIterations);
}

void BM_UploadDrawPresent(benchmark::State& state) { run_presenter(state, Picture::Fresh); }
void BM_DrawPresent(benchmark::State& state) { run_presenter(state, Picture::Resident); }

BENCHMARK(BM_UploadDrawPresent)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawPresent)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glw

BENCHMARK_MAIN();
