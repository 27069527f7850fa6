// The viewer's surface on Linux: the window's OpenGL 3.3 context (shared with the GUI painter),
// two textures per plane slot (R8 luma, RG8 chroma) filled from the slot's NV12 picture in
// memory when drawn, and a port of the Windows video shader.
#include "platform/video_presenter.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <string>

#include "platform/linux/gl_functions.hpp"
#include "base/letterbox.hpp"

namespace glw {
namespace {

// No vertex buffer is used: positions come from gl_VertexID. IDs 0, 1 and 2 give t = (0,0), (2,0)
// and (0,2), which is clip space (-1,1), (3,1) and (-1,-3), and that triangle covers the whole
// viewport.
constexpr const char* VIDEO_VS = R"(#version 330 core
out vec2 t;
void main() {
  // One triangle that covers the viewport; t runs 0..1 across it, y downwards.
  t = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 0.0, 1.0);
}
)";

// Converts limited-range YUV to RGB: luma is offset by 16/255 and chroma is centred on 128/255,
// and the result is clamped to 0..1. The coordinate u is clamped to luma_max and chroma_max, so
// sampling never goes past those limits in each plane.
constexpr const char* VIDEO_FS = R"(#version 330 core
in vec2 t;
out vec4 colour;
uniform sampler2D luma;
uniform sampler2D chroma;
uniform vec2 scale;
uniform vec2 luma_max;
uniform vec2 chroma_max;
void main() {
  vec2 u = t * scale;
  float y = texture(luma, min(u, luma_max)).r - 16.0 / 255.0;
  vec2 c = texture(chroma, min(u, chroma_max)).rg - vec2(128.0 / 255.0);
  float r = 1.16438 * y + 1.79274 * c.y;
  float g = 1.16438 * y - 0.213221 * c.x - 0.532882 * c.y;
  float b = 1.16438 * y + 2.1124 * c.x;
  colour = vec4(clamp(vec3(r, g, b), 0.0, 1.0), 1.0);
}
)";

// Wraps GL failures in the DeviceError type that other back ends use, with code 0 and the text.
DeviceError gl_error(const std::string& what) { return DeviceError::com("OpenGL", WindowsError{0, what}); }

// One texture pair per plane slot; a name of 0 means no texture, and delete_pair skips it.
struct PlaneTextures {
  GLuint luma = 0;
  GLuint chroma = 0;
};

class GlVideoPresenter final : public VideoPresenter {
 public:
  explicit GlVideoPresenter(std::unique_ptr<GuiSurface> surface) : surface_(std::move(surface)) {}
  // Frees the textures before the program and vertex array; every delete is skipped when its name
  // is still 0.
  ~GlVideoPresenter() override {
    // The surface made its context current at creation and on every frame; it is still ours.
    drop_textures();
    if (program_ != 0) gl_.DeleteProgram(program_);
    if (vertex_array_ != 0) gl_.DeleteVertexArrays(1, &vertex_array_);
  }

  // Builds everything that draw_video needs; it must run once, with the surface's context current,
  // before any draw.
  std::expected<void, DeviceError> init() {
    if (const char* missing = gl::load_functions(gl_)) return std::unexpected(gl_error(missing));
    // glDrawArrays is looked up here, separately from the gl::Functions table.
    draw_arrays_ = reinterpret_cast<PFNGLDRAWARRAYSPROC>(SDL_GL_GetProcAddress("glDrawArrays"));
    if (draw_arrays_ == nullptr) return std::unexpected(gl_error("glDrawArrays missing"));
    auto vs = compile(GL_VERTEX_SHADER, VIDEO_VS);
    if (!vs) return std::unexpected(vs.error());
    auto fs = compile(GL_FRAGMENT_SHADER, VIDEO_FS);
    if (!fs) {
      gl_.DeleteShader(*vs);
      return std::unexpected(fs.error());
    }
    program_ = gl_.CreateProgram();
    gl_.AttachShader(program_, *vs);
    gl_.AttachShader(program_, *fs);
    gl_.LinkProgram(program_);
    // Deleting the shaders after the link is allowed; GL keeps them while they are attached to the
    // program.
    gl_.DeleteShader(*vs);
    gl_.DeleteShader(*fs);
    GLint linked = 0;
    gl_.GetProgramiv(program_, GL_LINK_STATUS, &linked);
    // On a failed link, program_ is already set, so the destructor still deletes it.
    if (linked == 0) return std::unexpected(gl_error("video program: " + program_log()));
    gl_.UseProgram(program_);
    // Sampler units are program state and are set once here: luma reads unit 0 and chroma reads
    // unit 1, matching the units bound in draw_video.
    gl_.Uniform1i(gl_.GetUniformLocation(program_, "luma"), 0);
    gl_.Uniform1i(gl_.GetUniformLocation(program_, "chroma"), 1);
    scale_at_ = gl_.GetUniformLocation(program_, "scale");
    luma_max_at_ = gl_.GetUniformLocation(program_, "luma_max");
    chroma_max_at_ = gl_.GetUniformLocation(program_, "chroma_max");
    gl_.UseProgram(0);
    // A core-profile context needs a bound vertex array to draw, even though the shader reads no
    // attributes.
    gl_.GenVertexArrays(1, &vertex_array_);
    // Presents go out at once when the driver lets them; otherwise every frame waits for vsync.
    tearing_ = SDL_GL_SetSwapInterval(0) == 0;
    return {};
  }

  // GuiSurface
  std::expected<void, DeviceError> resize(std::uint32_t width, std::uint32_t height) override {
    // The GuiSurface calls pass straight to the wrapped surface; the presenter only adds video
    // drawing on the same context.
    return surface_->resize(width, height);
  }
  std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) override {
    return surface_->begin_frame(clear);
  }
  GuiPainter& painter() override { return surface_->painter(); }
  std::expected<void, DeviceError> present() override { return surface_->present(); }
  std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() override { return surface_->read_pixels(); }
  std::uint32_t width() const override { return surface_->width(); }
  std::uint32_t height() const override { return surface_->height(); }

  // VideoPresenter
  std::expected<std::shared_ptr<PlaneSlotSet>, DeviceError> create_plane_slots(std::uint32_t width,
                                                                               std::uint32_t height,
                                                                               std::uint32_t count) override {
    // The old slots are released first, so after a failed call the presenter has no slots and
    // draw_video draws nothing.
    drop_textures();
    if (width == 0 || height == 0 || width > 16384 || height > 16384) {
      return std::unexpected(gl_error("plane size " + std::to_string(width) + "x" + std::to_string(height)));
    }
    auto set = std::make_shared<PlaneSlotSet>();
    // A failed allocation returns before any texture is made, so nothing on the GPU is left to
    // clean up.
    for (std::uint32_t i = 0; i < count; ++i) {
      auto slot = CpuPlaneSlot::allocate(width, height);
      if (!slot) return std::unexpected(DeviceError::text_only("out of memory for the plane slots"));
      set->slots.push_back(std::make_shared<CpuPlaneSlot>(std::move(*slot)));
    }
    std::vector<PlaneTextures> textures;
    for (std::uint32_t i = 0; i < count; ++i) {
      PlaneTextures t;
      t.luma = make_texture(GL_R8, GL_RED, width, height);
      // The chroma planes are half size and round down: a width of 1921 gives 960. make_texture
      // raises a size of 0 to 1.
      t.chroma = make_texture(GL_RG8, GL_RG, width / 2, height / 2);
      textures.push_back(t);
    }
    // One error check after all the creations catches a failure in any of them, and only the new
    // textures are deleted.
    if (const GLenum e = gl_.GetError(); e != GL_NO_ERROR) {
      for (auto& t : textures) delete_pair(t);
      return std::unexpected(gl_error("plane textures: error " + std::to_string(e)));
    }
    // The new state is committed only after every step has succeeded.
    textures_ = std::move(textures);
    set_ = set;
    plane_width_ = width;
    plane_height_ = height;
    return set;
  }

  std::expected<void, DeviceError> draw_video(std::uint8_t slot, std::uint32_t width, std::uint32_t height) override {
    // An unknown slot, or having no slots, draws nothing and still returns success.
    if (!set_ || slot >= set_->slots.size()) return {};
    // The surface's frame start keeps the window within what the context can draw.
    if (auto begun = surface_->begin_frame({0, 0, 0, 1}); !begun) return begun;
    // The context is shared with the GUI painter, so scissor and blending, which it may have left
    // on, are turned off before the video is drawn.
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.Disable(GL_BLEND);
    // The picture is uploaded again on every draw, from the slot's memory.
    upload(slot);

    const PictureConstants c = picture_constants(width, height, plane_width_, plane_height_);
    // GL counts viewport rows from the bottom; the bars are symmetric, so only y flips.
    const PixelRect r = whole_pixels(letterbox(surface_->width(), surface_->height(), width, height));
    // Example: a 1080-high picture at y = 60 in a 1200-high window gives a GL y of 1200 - 60 -
    // 1080 = 60.
    gl_.Viewport(r.x, static_cast<GLint>(surface_->height()) - r.y - r.height, r.width, r.height);
    gl_.UseProgram(program_);
    gl_.Uniform2f(scale_at_, c.scale.x, c.scale.y);
    gl_.Uniform2f(luma_max_at_, c.luma_max.x, c.luma_max.y);
    gl_.Uniform2f(chroma_max_at_, c.chroma_max.x, c.chroma_max.y);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, textures_[slot].luma);
    gl_.ActiveTexture(GL_TEXTURE1);
    gl_.BindTexture(GL_TEXTURE_2D, textures_[slot].chroma);
    gl_.BindVertexArray(vertex_array_);
    // Three vertices draw the single triangle that covers the viewport.
    draw_arrays_(GL_TRIANGLES, 0, 3);
    // Bindings, the program and the full-window viewport are reset, so the GUI painter that draws
    // next starts from the state it expects.
    gl_.BindVertexArray(0);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    gl_.UseProgram(0);
    gl_.Viewport(0, 0, static_cast<GLsizei>(surface_->width()), static_cast<GLsizei>(surface_->height()));
    return {};
  }

  std::uint8_t composition_mode() override { return 4; }
  bool tearing() const override { return tearing_; }
  // GL has no frame-latency object: the swap itself blocks when the driver queues too much.
  void wait_for_frame_slot(std::uint32_t) override {}

 private:
  // On failure the log is cut to 1024 bytes, and the shader is deleted before the error is
  // returned.
  std::expected<GLuint, DeviceError> compile(GLenum kind, const char* source) {
    const GLuint shader = gl_.CreateShader(kind);
    gl_.ShaderSource(shader, 1, &source, nullptr);
    gl_.CompileShader(shader);
    GLint ok = 0;
    gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
      std::string log(1024, '\0');
      GLsizei n = 0;
      gl_.GetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &n, log.data());
      // Negative lengths are treated as 0 before the string is resized.
      log.resize(static_cast<std::size_t>(std::max(n, 0)));
      gl_.DeleteShader(shader);
      return std::unexpected(gl_error("video shader: " + log));
    }
    return shader;
  }

  std::string program_log() {
    std::string log(1024, '\0');
    GLsizei n = 0;
    gl_.GetProgramInfoLog(program_, static_cast<GLsizei>(log.size()), &n, log.data());
    log.resize(static_cast<std::size_t>(std::max(n, 0)));
    return log;
  }

  // Allocates storage with no data; clamp-to-edge keeps linear filtering at the borders from
  // mixing in texels from the opposite edge.
  GLuint make_texture(GLint internal, GLenum format, std::uint32_t w, std::uint32_t h) {
    GLuint name = 0;
    gl_.GenTextures(1, &name);
    gl_.BindTexture(GL_TEXTURE_2D, name);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(std::max<std::uint32_t>(w, 1)),
                   static_cast<GLsizei>(std::max<std::uint32_t>(h, 1)), 0, format, GL_UNSIGNED_BYTE, nullptr);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    return name;
  }

  // The slot's picture into its textures: the part the decoder wrote, rows tightly packed.
  void upload(std::uint8_t slot) {
    // The cast holds because create_plane_slots fills the set only with CpuPlaneSlot objects.
    const auto& cpu = static_cast<const CpuPlaneSlot&>(*set_->slots[slot]);
    const Nv12Picture& p = cpu.picture();
    // The size is clamped to the plane size, so the copy never goes past the texture's size.
    const std::uint32_t w = std::min(p.width, plane_width_);
    const std::uint32_t h = std::min(p.height, plane_height_);
    if (w == 0 || h == 0 || p.luma.empty()) return;
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The row length is the luma stride, so any padding at the end of each source row is skipped.
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.luma_stride()));
    gl_.BindTexture(GL_TEXTURE_2D, textures_[slot].luma);
    gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RED,
                      GL_UNSIGNED_BYTE, p.luma.data());
    const std::uint32_t cw = std::min(p.chroma_width(), plane_width_ / 2);
    const std::uint32_t ch = std::min(p.chroma_height(), plane_height_ / 2);
    if (cw != 0 && ch != 0) {
      // The row length counts RG pixels, two bytes each, so it is the chroma width and not a byte
      // count.
      gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(p.chroma_width()));
      gl_.BindTexture(GL_TEXTURE_2D, textures_[slot].chroma);
      gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(cw), static_cast<GLsizei>(ch), GL_RG,
                        GL_UNSIGNED_BYTE, p.chroma.data());
    }
    // The row length is reset to 0, so later uploads on the shared context read tightly packed
    // rows.
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
  }

  void delete_pair(PlaneTextures& t) {
    if (t.luma != 0) gl_.DeleteTextures(1, &t.luma);
    if (t.chroma != 0) gl_.DeleteTextures(1, &t.chroma);
    // Zeroing the pair makes a second delete do nothing.
    t = {};
  }

  void drop_textures() {
    for (auto& t : textures_) delete_pair(t);
    textures_.clear();
    set_.reset();
    plane_width_ = 0;
    plane_height_ = 0;
  }

  std::unique_ptr<GuiSurface> surface_;
  gl::Functions gl_;
  PFNGLDRAWARRAYSPROC draw_arrays_ = nullptr;
  GLuint program_ = 0;
  GLuint vertex_array_ = 0;
  // A uniform the linker removed has location -1, and GL ignores glUniform calls at that location.
  GLint scale_at_ = -1;
  GLint luma_max_at_ = -1;
  GLint chroma_max_at_ = -1;
  // Shared with the caller, who writes pictures into its slots; it is replaced or reset only by
  // create_plane_slots and drop_textures.
  std::shared_ptr<PlaneSlotSet> set_;
  std::vector<PlaneTextures> textures_;
  std::uint32_t plane_width_ = 0;
  std::uint32_t plane_height_ = 0;
  bool tearing_ = false;
};

}  // namespace

// The second parameter is not used; the surface supplies the context that init compiles into.
std::expected<std::unique_ptr<VideoPresenter>, DeviceError> create_video_presenter(NativeWindow window, const OutputInfo*) {
  auto surface = create_gui_surface(window);
  if (!surface) return std::unexpected(surface.error());
  auto presenter = std::make_unique<GlVideoPresenter>(std::move(*surface));
  if (auto ready = presenter->init(); !ready) return std::unexpected(ready.error());
  return presenter;
}

}  // namespace glw
