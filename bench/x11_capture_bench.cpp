// The Linux capture path on a real X server (run under xvfb-run; the size is the screen's):
// a change drawn on the root window until the capture has its new image, beside the same with
// the fast prep pass turning that image into NV12. Time is per frame.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/prep_fast.hpp"
#include "platform/outputs.hpp"
#include "platform/screen_capture.hpp"

namespace {

using namespace glw;

// Paints a small square on the root window in a new colour each call.
class Painter {
 public:
  Painter() {
    c_ = xcb_connect(nullptr, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, root_, 0, nullptr);
    xcb_change_window_attributes(c_, root_, XCB_CW_BACKING_PIXEL, &pixel_);
  }
  ~Painter() { xcb_disconnect(c_); }
  void paint() {
    pixel_ = (pixel_ + 0x010203) & 0xFFFFFF;
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &pixel_);
    const xcb_rectangle_t r{100, 100, 64, 64};
    xcb_poly_fill_rectangle(c_, root_, gc_, 1, &r);
    xcb_flush(c_);
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::uint32_t pixel_ = 0;
};

std::unique_ptr<ScreenCapture> open_first(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return nullptr;
  }
  auto outputs = enumerate_outputs();
  if (!outputs || outputs->empty()) {
    state.SkipWithError("no monitor");
    return nullptr;
  }
  auto capture = open_screen_capture((*outputs)[0]);
  if (!capture) {
    state.SkipWithError(capture.error().text().c_str());
    return nullptr;
  }
  (*capture)->acquire(0);
  return std::move(*capture);
}

bool next_image(ScreenCapture& capture) {
  for (int i = 0; i < 100; ++i) {
    auto r = capture.acquire(100);
    if (!r) return false;
    if (r->status == AcquireStatus::Frame && r->frame.present_us != 0) return true;
  }
  return false;
}

void grab(benchmark::State& state) {
  auto capture = open_first(state);
  if (!capture) return;
  Painter painter;
  for (auto _ : state) {
    painter.paint();
    if (!next_image(*capture)) state.SkipWithError("no new image");
  }
  state.SetLabel(std::to_string(capture->mode().width) + "x" + std::to_string(capture->mode().height));
}

void grab_and_prep(benchmark::State& state) {
  auto capture = open_first(state);
  if (!capture) return;
  const std::uint32_t w = capture->mode().width, h = capture->mode().height;
  std::vector<std::uint8_t> luma(std::size_t{w + 1} * (h + 1)), chroma(luma.size() / 2 + w + 2);
  const std::uint32_t tw = even_cover(w), th = even_cover(h);
  const Nv12Target target{luma.data(), tw, chroma.data(), tw, tw, th};
  PrepScratch scratch;
  Painter painter;
  for (auto _ : state) {
    painter.paint();
    if (!next_image(*capture)) state.SkipWithError("no new image");
    prep_fast(capture->image(), {w, h, 0, 1.0f}, nullptr, {}, target, scratch);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

BENCHMARK(grab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(grab_and_prep)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
