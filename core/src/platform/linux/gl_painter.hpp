#pragma once
// The GUI painter on OpenGL 3.3 core: one stream vertex and index buffer of the fixed sizes,
// a texture per GUI texture, a scissored glDrawElementsBaseVertex per draw call.
#include <expected>
#include <map>
#include <memory>

#include "platform/gui_painter.hpp"
#include "platform/linux/gl_functions.hpp"

namespace glw {

class GlPainter final : public GuiPainter {
 public:
  // Needs the context current; `gl` must outlive the painter.
  static std::expected<std::unique_ptr<GlPainter>, DeviceError> create(const gl::Functions& gl);
  ~GlPainter() override;
  std::expected<void, DeviceError> paint(const GuiPaintBatch& batch) override;

 private:
  struct Texture {
    GLuint name = 0;
    std::uint32_t width = 0, height = 0;
  };
  explicit GlPainter(const gl::Functions& gl) : gl_(gl) {}
  void upload(const GuiTextureUpload& upload);
  void draw(const GuiPaintBatch& batch);

  const gl::Functions& gl_;
  GLuint program_ = 0;
  GLint screen_location_ = -1;
  GLuint vertex_array_ = 0;
  GLuint vertex_buffer_ = 0;
  GLuint index_buffer_ = 0;
  std::map<GuiTextureId, Texture> textures_;
};

}  // namespace glw
