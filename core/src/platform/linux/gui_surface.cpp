#include "platform/gui_surface.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/linux/gl_functions.hpp"
#include "platform/linux/gl_painter.hpp"
#include "platform/linux/window_limit.hpp"

namespace glw {
namespace {

DeviceError sdl_error(const char* call) { return DeviceError::com(call, WindowsError{0, SDL_GetError()}); }

// The Linux surface: the window's own OpenGL 3.3 core context. Windows on one thread take
// turns, so every frame makes its context current first.
class SdlGlSurface final : public GuiSurface {
 public:
  SdlGlSurface(SDL_Window* window, SDL_GLContext context)
      : window_(window), context_(context) {}
  ~SdlGlSurface() override {
    SDL_GL_MakeCurrent(window_, context_);
    painter_.reset();
    SDL_GL_DeleteContext(context_);
  }

  std::expected<void, DeviceError> init() {
    if (const char* missing = gl::load_functions(gl_)) return std::unexpected(sdl_error(missing));
    auto painter = GlPainter::create(gl_);
    if (!painter) return std::unexpected(painter.error());
    painter_ = std::move(*painter);
    limit_ = drawable_limit(gl_);
    x_window_ = x_window_of(window_);
    // Window managers that honour it keep the window within the limit; SDL's own resizes too.
    SDL_SetWindowMaximumSize(window_, static_cast<int>(limit_.width), static_cast<int>(limit_.height));
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    width_ = std::min(static_cast<std::uint32_t>(std::max(w, 0)), limit_.width);
    height_ = std::min(static_cast<std::uint32_t>(std::max(h, 0)), limit_.height);
    return {};
  }

  std::expected<void, DeviceError> resize(std::uint32_t width, std::uint32_t height) override {
    // The default framebuffer follows the window by itself; only the recorded size changes.
    // A window past the limit is set back before the next frame: that frame is drawn at the limit.
    width = std::min(width, limit_.width);
    height = std::min(height, limit_.height);
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return {};
    width_ = width;
    height_ = height;
    return {};
  }

  std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) override {
    // Before the context is made current or draws: either makes the renderer read the window's size.
    if (x_window_) keep_window_within(*x_window_, limit_);
    if (SDL_GL_MakeCurrent(window_, context_) != 0) return std::unexpected(sdl_error("SDL_GL_MakeCurrent"));
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.Viewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    gl_.ClearColor(clear[0], clear[1], clear[2], clear[3]);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    return {};
  }

  GuiPainter& painter() override { return *painter_; }

  std::expected<void, DeviceError> present() override {
    SDL_GL_SwapWindow(window_);
    return {};
  }

  std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() override {
    if (SDL_GL_MakeCurrent(window_, context_) != 0) return std::unexpected(sdl_error("SDL_GL_MakeCurrent"));
    const std::size_t row = std::size_t{width_} * 4;
    std::vector<std::uint8_t> bottom_up(row * height_);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.ReadBuffer(GL_BACK);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_.ReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                   bottom_up.data());
    // The viewer's snapshots read back after every page frame: memcpy and a pointer loop, which
    // sanitizer builds do not slow to a crawl as they do a range copy.
    std::vector<std::uint8_t> top_down(bottom_up.size());
    for (std::uint32_t y = 0; y < height_; ++y) {
      std::memcpy(top_down.data() + std::size_t{y} * row, bottom_up.data() + (height_ - 1 - y) * row, row);
    }
    for (std::uint8_t *p = top_down.data() + 3, *end = top_down.data() + top_down.size(); p < end; p += 4) *p = 255;
    return top_down;
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
  gl::Functions gl_;
  std::unique_ptr<GlPainter> painter_;
  DrawableLimit limit_;
  std::optional<XWindow> x_window_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<GuiSurface>, DeviceError> create_gui_surface(NativeWindow window) {
  auto* sdl_window = static_cast<SDL_Window*>(window.handle);
  if (sdl_window == nullptr) return std::unexpected(DeviceError::returned_nothing("GUI surface without a window"));
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GLContext context = SDL_GL_CreateContext(sdl_window);
  if (context == nullptr) return std::unexpected(sdl_error("SDL_GL_CreateContext"));
  auto surface = std::make_unique<SdlGlSurface>(sdl_window, context);
  // One vertical blank per present, as on Windows; a driver that refuses keeps its default.
  SDL_GL_SetSwapInterval(1);
  if (auto ready = surface->init(); !ready) return std::unexpected(ready.error());
  return surface;
}

}  // namespace glw
