/*
 * Opens the test window through SDL and reports its scale, asking X11 for the screen's size only
 * when SDL has no DPI to give.
 */
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <cmath>

#include "test_window.hpp"

namespace glw::test {
namespace {

class SdlWindow final : public TestWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window) {}
  ~SdlWindow() override { SDL_DestroyWindow(window_); }
  NativeWindow native() override { return {window_}; }
  float pixels_per_point() override {
    float ddpi = 0, hdpi = 0, vdpi = 0;
    // Without a horizontal DPI from SDL, the screen's pixel width times 25.4 over its width in
    // millimetres stands in: 1280 pixels over 338 mm makes 96.19, rounded to 96, a scale of 1.0.
    // No display gives 1, and no millimetres give 96.
    if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(window_), &ddpi, &hdpi, &vdpi) != 0 || hdpi <= 0) {
      // Xvfb reports no monitor sizes to SDL; its screen size in millimetres carries -dpi.
      Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) return 1;
      const int screen = DefaultScreen(display);
      const int mm = DisplayWidthMM(display, screen);
      hdpi = mm > 0 ? static_cast<float>(DisplayWidth(display, screen)) * 25.4f / static_cast<float>(mm) : 96.0f;
      XCloseDisplay(display);
    }
    return std::round(hdpi) / 96.0f;
  }
  void pump() override {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
    }
  }

 private:
  SDL_Window* window_;
};

}  // namespace

std::unique_ptr<TestWindow> open_test_window(std::uint32_t width, std::uint32_t height, std::string& why) {
  // SDL video starts once and later windows reuse it; any failure leaves SDL's message in why.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0) {
    why = SDL_GetError();
    return nullptr;
  }
  SDL_Window* window = SDL_CreateWindow("glintway test", 0, 0, static_cast<int>(width), static_cast<int>(height),
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
  if (window == nullptr) {
    why = SDL_GetError();
    return nullptr;
  }
  return std::make_unique<SdlWindow>(window);
}

}  // namespace glw::test
