/*
 * Turns GUI paint batches into OpenGL draws through one shader program, one vertex array and a map
 * from GUI texture ids to GL texture names. paint applies a batch's uploads first, then its draw
 * calls, then its frees, so a texture freed in a batch can still be drawn by that same batch.
 * Every method makes GL calls directly and needs the context that create ran under to be current.
 */
#include "platform/linux/gl_painter.hpp"

#include <string>

#include <fmt/format.h>

namespace glw {
namespace {

// Positions arrive in pixels with y pointing down; with a screen of 800x600, (0,0) maps to clip
// (-1,1), the top-left corner, and (400,150) maps to (0,0.5).
constexpr const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec4 color;
uniform vec2 screen;
out vec2 v_texcoord;
out vec4 v_color;
void main() {
  v_texcoord = texcoord;
  v_color = color;
  gl_Position = vec4(2.0 * position.x / screen.x - 1.0, 1.0 - 2.0 * position.y / screen.y, 0.0, 1.0);
}
)";

// A white texel shows the plain vertex colour, and an opaque white vertex colour shows the texel.
constexpr const char* PIXEL_SHADER = R"(#version 330 core
uniform sampler2D image;
in vec2 v_texcoord;
in vec4 v_color;
out vec4 target;
void main() {
  target = texture(image, v_texcoord) * v_color;
}
)";

DeviceError gl_error(const char* call, std::string message, std::int32_t code = 0) {
  return DeviceError::com(call, WindowsError{code, std::move(message)});
}

// Returns the shader name, or an error whose log is cut to 1023 characters by the buffer; a shader
// that fails is deleted first.
std::expected<GLuint, DeviceError> compile(const gl::Functions& gl, GLenum kind, const char* source) {
  const GLuint shader = gl.CreateShader(kind);
  gl.ShaderSource(shader, 1, &source, nullptr);
  gl.CompileShader(shader);
  GLint ok = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[1024] = {};
    gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
    gl.DeleteShader(shader);
    return std::unexpected(gl_error("glCompileShader (painter)", log));
  }
  return shader;
}

}  // namespace

std::expected<std::unique_ptr<GlPainter>, DeviceError> GlPainter::create(const gl::Functions& gl) {
  // The painter owns its GL names from here on, so each early return below runs the destructor,
  // and names that are still 0 are ignored by the glDelete calls.
  std::unique_ptr<GlPainter> painter(new GlPainter(gl));
  auto vs = compile(gl, GL_VERTEX_SHADER, VERTEX_SHADER);
  if (!vs) return std::unexpected(vs.error());
  auto ps = compile(gl, GL_FRAGMENT_SHADER, PIXEL_SHADER);
  if (!ps) {
    gl.DeleteShader(*vs);
    return std::unexpected(ps.error());
  }
  painter->program_ = gl.CreateProgram();
  gl.AttachShader(painter->program_, *vs);
  gl.AttachShader(painter->program_, *ps);
  gl.LinkProgram(painter->program_);
  // Attached shaders are only marked for deletion and are freed along with the program; after a
  // failed link, the destructor deletes that program.
  gl.DeleteShader(*vs);
  gl.DeleteShader(*ps);
  GLint linked = 0;
  gl.GetProgramiv(painter->program_, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    char log[1024] = {};
    gl.GetProgramInfoLog(painter->program_, sizeof log, nullptr, log);
    return std::unexpected(gl_error("glLinkProgram (painter)", log));
  }
  painter->screen_location_ = gl.GetUniformLocation(painter->program_, "screen");
  gl.UseProgram(painter->program_);
  // The sampler image reads texture unit 0 from now on, and draw activates GL_TEXTURE0 before
  // binding each texture to match.
  gl.Uniform1i(gl.GetUniformLocation(painter->program_, "image"), 0);
  gl.UseProgram(0);

  gl.GenVertexArrays(1, &painter->vertex_array_);
  gl.GenBuffers(1, &painter->vertex_buffer_);
  gl.GenBuffers(1, &painter->index_buffer_);
  gl.BindVertexArray(painter->vertex_array_);
  gl.BindBuffer(GL_ARRAY_BUFFER, painter->vertex_buffer_);
  // Both buffers get their full size once, with no data; draw only overwrites them from offset 0,
  // so a batch must stay within GUI_MAX_VERTICES and GUI_MAX_INDICES.
  gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(GUI_MAX_VERTICES * sizeof(GuiVertex)), nullptr, GL_STREAM_DRAW);
  gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, painter->index_buffer_);
  gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(GUI_MAX_INDICES * sizeof(std::uint32_t)), nullptr,
                GL_STREAM_DRAW);
  gl.EnableVertexAttribArray(0);
  gl.EnableVertexAttribArray(1);
  gl.EnableVertexAttribArray(2);
  // Byte offsets 0, 8 and 16 in each GuiVertex hold two position floats, two texcoord floats and
  // four colour bytes, which are normalised so that 255 reads as 1.0.
  gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(GuiVertex), reinterpret_cast<const void*>(0));
  gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(GuiVertex), reinterpret_cast<const void*>(8));
  gl.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(GuiVertex), reinterpret_cast<const void*>(16));
  // The vertex array is unbound first: the element buffer binding is part of its state and stays
  // recorded there for draw.
  gl.BindVertexArray(0);
  gl.BindBuffer(GL_ARRAY_BUFFER, 0);
  // GL keeps its error flags until they are read, so a failure in any call above shows up in this
  // check.
  if (const GLenum error = gl.GetError(); error != GL_NO_ERROR) {
    return std::unexpected(gl_error("glBufferData (painter)", "OpenGL error", static_cast<std::int32_t>(error)));
  }
  return painter;
}

GlPainter::~GlPainter() {
  for (auto& [id, texture] : textures_) gl_.DeleteTextures(1, &texture.name);
  gl_.DeleteBuffers(1, &vertex_buffer_);
  gl_.DeleteBuffers(1, &index_buffer_);
  gl_.DeleteVertexArrays(1, &vertex_array_);
  gl_.DeleteProgram(program_);
}

void GlPainter::upload(const GuiTextureUpload& upload) {
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A whole upload replaces any old texture under the id, so the new size may differ from the old
  // one.
  if (upload.whole) {
    if (auto old = textures_.find(upload.id); old != textures_.end()) {
      gl_.DeleteTextures(1, &old->second.name);
      textures_.erase(old);
    }
    Texture texture{0, upload.width, upload.height};
    gl_.GenTextures(1, &texture.name);
    gl_.BindTexture(GL_TEXTURE_2D, texture.name);
    const GLint filter = upload.filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(upload.width), static_cast<GLsizei>(upload.height),
                   0, GL_RGBA, GL_UNSIGNED_BYTE, upload.rgba.data());
    textures_[upload.id] = texture;
    return;
  }
  const auto it = textures_.find(upload.id);
  // A partial upload for an id that has no texture is dropped without an error.
  if (it == textures_.end()) return;
  gl_.BindTexture(GL_TEXTURE_2D, it->second.name);
  gl_.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(upload.x), static_cast<GLint>(upload.y),
                    static_cast<GLsizei>(upload.width), static_cast<GLsizei>(upload.height), GL_RGBA, GL_UNSIGNED_BYTE,
                    upload.rgba.data());
}

void GlPainter::draw(const GuiPaintBatch& batch) {
  gl_.BindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
  gl_.BufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(batch.vertices.size_bytes()), batch.vertices.data());
  // The element buffer is bound only after the vertex array is bound, because that binding belongs
  // to the vertex array.
  gl_.BindVertexArray(vertex_array_);
  gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
  gl_.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(batch.indices.size_bytes()),
                    batch.indices.data());

  gl_.Enable(GL_BLEND);
  gl_.BlendEquation(GL_FUNC_ADD);
  // Straight-alpha colours: colour by source alpha, alpha as the window's composition wants.
  gl_.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
  gl_.Disable(GL_CULL_FACE);
  gl_.Disable(GL_DEPTH_TEST);
  gl_.Enable(GL_SCISSOR_TEST);
  // The viewport uses framebuffer pixels, while the screen uniform sets the vertex coordinate
  // space; with 1600x1200 against 800x600, each vertex unit covers two pixels. Scissor boxes are
  // given in framebuffer pixels.
  gl_.Viewport(0, 0, static_cast<GLsizei>(batch.width), static_cast<GLsizei>(batch.height));
  gl_.UseProgram(program_);
  gl_.Uniform2f(screen_location_, batch.screen_width, batch.screen_height);
  gl_.ActiveTexture(GL_TEXTURE0);
  const auto height = static_cast<GLint>(batch.height);
  for (const GuiDrawCall& call : batch.draws) {
    const auto texture = textures_.find(call.texture);
    if (texture == textures_.end()) continue;
    gl_.BindTexture(GL_TEXTURE_2D, texture->second.name);
    // GL counts scissor rows from the bottom.
    gl_.Scissor(call.left, height - call.bottom, call.right - call.left, call.bottom - call.top);
    // The offset is in bytes at 4 per index, so first_index 6 starts 24 bytes in, and base_vertex
    // is added to each index fetched.
    gl_.DrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(call.index_count), GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(std::uintptr_t{call.first_index} * sizeof(std::uint32_t)),
                               call.base_vertex);
  }
  gl_.BindTexture(GL_TEXTURE_2D, 0);
  gl_.BindVertexArray(0);
  gl_.UseProgram(0);
  gl_.Disable(GL_SCISSOR_TEST);
  gl_.Disable(GL_BLEND);
}

std::expected<void, DeviceError> GlPainter::paint(const GuiPaintBatch& batch) {
  for (const GuiTextureUpload& u : batch.uploads) upload(u);
  if (!batch.draws.empty()) draw(batch);
  for (GuiTextureId id : batch.frees) {
    if (auto it = textures_.find(id); it != textures_.end()) {
      gl_.DeleteTextures(1, &it->second.name);
      textures_.erase(it);
    }
  }
  // glGetError returns one recorded flag per call, so only that flag is reported here.
  if (const GLenum error = gl_.GetError(); error != GL_NO_ERROR) {
    return std::unexpected(gl_error("OpenGL (painter)", fmt::format("error 0x{:04X}", error), static_cast<std::int32_t>(error)));
  }
  return {};
}

}  // namespace glw
