// The viewer presenter's own cost per shown frame: the newest 720p NV12 picture uploaded,
// drawn letterboxed into a 960x540 window and presented. Run under a display, e.g.
// xvfb-run -a env LIBGL_ALWAYS_SOFTWARE=1 build/linux-release/bench/presenter_bench
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "platform/video_presenter.hpp"

namespace glw {
namespace {

void BM_UploadDrawPresent(benchmark::State& state) {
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
    for (auto& slot : (*set)->slots) {
      auto picture = static_cast<CpuPlaneSlot&>(*slot).prepare(width, height);
      if (picture) (*picture)->fill(63, 102, 240);
    }
    std::uint8_t slot = 0;
    for (auto _ : state) {
      // A fresh picture each frame, as while watching moving content.
      (void)(*presenter)->draw_video(slot, width, height);
      (void)(*presenter)->present();
      slot = static_cast<std::uint8_t>((slot + 1) % 3);
    }
  }
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_UploadDrawPresent)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace glw

BENCHMARK_MAIN();
