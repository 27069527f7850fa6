#pragma once
// The GUI painter seam: what a backend (OpenGL 3.3 on Linux, Direct3D 11 on Windows) gets to
// draw one GUI frame. The portable frame builder (ui/paint_builder.hpp) has already checked
// the texture changes, cut the meshes to the buffer limits and worked out every scissor
// rectangle; the backend uploads, draws in order and frees.
#include <cstdint>
#include <expected>
#include <span>

#include "platform/gpu_error.hpp"

namespace glw {

using GuiTextureId = std::uint64_t;

// ImGui's vertex: position and texture coordinates in points, colour R, G, B, A bytes with
// straight alpha.
struct GuiVertex {
  float x, y, u, v;
  std::uint32_t rgba;
};
static_assert(sizeof(GuiVertex) == 20);

inline constexpr std::size_t GUI_MAX_VERTICES = 131'072;
inline constexpr std::size_t GUI_MAX_INDICES = 393'216;

struct GuiDrawCall {
  GuiTextureId texture = 0;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // scissor in pixels, top-left origin
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::int32_t base_vertex = 0;
};

enum class TextureFilter : std::uint8_t { Linear, Nearest };

// An image to put into a texture: the whole texture (created anew, replacing any texture of
// that id) or a patch at (x, y) that lies inside the texture.
struct GuiTextureUpload {
  GuiTextureId id = 0;
  bool whole = true;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width x height x 4 bytes
  TextureFilter filter = TextureFilter::Linear;
};

struct GuiPaintBatch {
  std::uint32_t width = 0, height = 0;  // render target in pixels
  float screen_width = 0, screen_height = 0;  // the same in points (each side at most 65535 pixels)
  std::span<const GuiTextureUpload> uploads;  // before drawing
  std::span<const GuiVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::span<const GuiDrawCall> draws;  // empty for a minimised window
  std::span<const GuiTextureId> frees;  // after drawing
};

class GuiPainter {
 public:
  virtual ~GuiPainter() = default;
  // Uploads, draws into the current target (a draw whose texture is unknown is skipped) and
  // frees. The target must be bound and cleared by the caller.
  virtual std::expected<void, DeviceError> paint(const GuiPaintBatch& batch) = 0;
};

}  // namespace glw
