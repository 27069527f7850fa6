#pragma once
// The portable half of the GUI painter: checks a frame's texture changes against the textures
// it knows, turns clip rectangles into scissors, copies the meshes into buffers of the
// backend's fixed size and keeps the draw list. The backend only uploads and draws.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gui_painter.hpp"

namespace glw {

// A texture id of the runner's own textures (the font atlas) or of a user image.
inline constexpr GuiTextureId GUI_USER_TEXTURE_BIT = 1ull << 63;
// "Managed(n)" or "User(n)".
std::string describe_texture_id(GuiTextureId id);

struct GuiTextureChange {
  GuiTextureId id = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;  // none: the whole image
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  TextureFilter filter = TextureFilter::Linear;
};

struct GuiTextureChanges {
  std::vector<GuiTextureChange> sets;
  std::vector<GuiTextureId> frees;
};

// One draw command of a mesh list: clip rectangle in points (left, top, right, bottom),
// texture, and its indices, which count from vertex_offset in the list's vertices.
struct MeshCommand {
  float clip[4] = {};
  GuiTextureId texture = 0;
  std::uint32_t vertex_offset = 0;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
};

// ImGui's draw list: the vertices and indices shared by its commands.
struct MeshList {
  std::span<const GuiVertex> vertices;
  std::span<const std::uint32_t> indices;
  std::vector<MeshCommand> commands;
};

// The two warnings' time stamps (milliseconds, 0 = never), shared by every painter of the
// process; tests use their own.
struct PainterWarnings {
  std::atomic<std::uint64_t> cut_short{0};
  std::atomic<std::uint64_t> early_patch{0};
};
PainterWarnings& process_painter_warnings();

// The scissor edge in pixels: points x pixels per point rounded half away from zero, clamped
// to 0..limit, NaN as 0.
std::int32_t scissor_edge(float points, float pixels_per_point, std::uint32_t limit);

class PaintBuilder {
 public:
  explicit PaintBuilder(PainterWarnings& warnings = process_painter_warnings());

  // Builds one frame's batch; the spans in it stay valid until the next build. now_ms is the
  // injected clock for the warnings' rate.
  GuiPaintBatch build(std::uint32_t width, std::uint32_t height, float pixels_per_point,
                      std::span<const MeshList> lists, const GuiTextureChanges& changes, std::uint64_t now_ms);

  // The warnings logged by the last build.
  const std::vector<std::string>& warnings() const { return logged_; }
  bool knows(GuiTextureId id) const { return sizes_.contains(id); }

 private:
  void warn(std::atomic<std::uint64_t>& stamp, std::uint64_t now_ms, std::string text);
  void collect(std::uint32_t width, std::uint32_t height, float ppp, std::span<const MeshList> lists,
               std::uint64_t now_ms);

  PainterWarnings& stamps_;
  std::map<GuiTextureId, std::pair<std::uint32_t, std::uint32_t>> sizes_;
  std::vector<GuiTextureUpload> uploads_;
  std::vector<GuiVertex> vertices_;
  std::vector<std::uint32_t> indices_;
  std::vector<GuiDrawCall> draws_;
  std::vector<GuiTextureId> frees_;
  std::vector<std::string> logged_;
};

}  // namespace glw
