/*
 * Turns one frame of mesh lists and texture changes into a GuiPaintBatch whose spans point into
 * the builder's own buffers. build validates texture sets against the sizes recorded in sizes_,
 * runs collect to clip commands and copy vertices and indices under the backend's fixed limits,
 * and then applies frees. Warnings go through warn, which rate-limits them per kind using time
 * stamps that painters may share, and keeps this build's messages in logged_.
 */
#include "ui/paint_builder.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/log.hpp"

namespace glw {
namespace {

// A warning of one kind is logged at most once per 5 seconds across every painter sharing the
// stamps.
constexpr std::uint64_t WARNING_INTERVAL_MS = 5000;
constexpr std::uint32_t MAX_SIDE = 65535;

}  // namespace

std::string describe_texture_id(GuiTextureId id) {
  if ((id & GUI_USER_TEXTURE_BIT) != 0) return fmt::format("User({})", id & ~GUI_USER_TEXTURE_BIT);
  return fmt::format("Managed({})", id);
}

PainterWarnings& process_painter_warnings() {
  static PainterWarnings warnings;
  return warnings;
}

// Example: 10.3 points at 2 pixels per point gives 20.6, which rounds to 21; a negative or NaN
// product gives 0; anything above the limit gives the limit.
std::int32_t scissor_edge(float points, float pixels_per_point, std::uint32_t limit) {
  const float pixels = std::round(points * pixels_per_point);  // halves away from zero
  if (std::isnan(pixels) || pixels <= 0) return 0;
  // The cap is also at most 65535, whatever limit is passed.
  const float top = static_cast<float>(std::min(limit, MAX_SIDE));
  return static_cast<std::int32_t>(std::min(pixels, top));
}

PaintBuilder::PaintBuilder(PainterWarnings& warnings) : stamps_(warnings) {
  // The buffers keep the backend's fixed size for the builder's life.
  vertices_.reserve(GUI_MAX_VERTICES);
  indices_.reserve(GUI_MAX_INDICES);
  draws_.reserve(256);
}

// The compare-exchange lets only one of several builders that read the same old stamp log the
// warning. Storing at least 1 keeps 0 free to mean "never logged", even when now_ms is 0.
void PaintBuilder::warn(std::atomic<std::uint64_t>& stamp, std::uint64_t now_ms, std::string text) {
  std::uint64_t last = stamp.load(std::memory_order_relaxed);
  if (last != 0 && now_ms - last < WARNING_INTERVAL_MS) return;
  if (!stamp.compare_exchange_strong(last, std::max<std::uint64_t>(now_ms, 1), std::memory_order_relaxed)) return;
  GLW_WARN("{}", text);
  logged_.push_back(std::move(text));
}

GuiPaintBatch PaintBuilder::build(std::uint32_t width, std::uint32_t height, float pixels_per_point,
                                  std::span<const MeshList> lists, const GuiTextureChanges& changes,
                                  std::uint64_t now_ms) {
  uploads_.clear();
  vertices_.clear();
  indices_.clear();
  draws_.clear();
  frees_.clear();
  logged_.clear();

  // Sets are applied in order, so a full image followed by a patch of the same id in one batch is
  // accepted.
  for (const GuiTextureChange& change : changes.sets) {
    // A set is dropped without a warning unless its pixel data is exactly width x height x 4
    // bytes; for example, 2x3 needs 24 bytes.
    if (change.width == 0 || change.height == 0 ||
        change.rgba.size() != std::size_t{change.width} * change.height * 4) {
      continue;
    }
    GuiTextureUpload upload{change.id, !change.position, 0, 0, change.width, change.height, change.rgba,
                            change.filter};
    if (!change.position) {
      sizes_[change.id] = {change.width, change.height};
      uploads_.push_back(upload);
      continue;
    }
    const auto known = sizes_.find(change.id);
    if (known == sizes_.end()) {
      warn(stamps_.early_patch, now_ms,
           fmt::format("painter: texture {} was patched before it was created", describe_texture_id(change.id)));
      continue;
    }
    const auto [x, y] = *change.position;
    // The sums are widened so that an x near 2^32 cannot wrap past the check. Example: a patch 8
    // wide at x 250 on a 256-wide texture reaches 258 and is dropped without a warning.
    if (std::uint64_t{x} + change.width > known->second.first || std::uint64_t{y} + change.height > known->second.second) {
      continue;
    }
    upload.x = x;
    upload.y = y;
    uploads_.push_back(upload);
  }

  GuiPaintBatch batch;
  batch.width = width;
  batch.height = height;
  // With an empty window or a non-positive scale, no draws are built, but uploads and frees still
  // go out.
  if (width != 0 && height != 0 && pixels_per_point > 0) {
    // Screen size in points, for example 1920 pixels at 1.5 pixels per point gives 1280.
    batch.screen_width = static_cast<float>(std::min(width, MAX_SIDE)) / pixels_per_point;
    batch.screen_height = static_cast<float>(std::min(height, MAX_SIDE)) / pixels_per_point;
    collect(width, height, pixels_per_point, lists, now_ms);
  }
  // Frees run after collect, so a texture freed in this frame can still be drawn in it; a set and
  // a free of one id in the same batch leave the id unknown.
  for (GuiTextureId id : changes.frees) {
    sizes_.erase(id);
    frees_.push_back(id);
  }
  batch.uploads = uploads_;
  batch.vertices = vertices_;
  batch.indices = indices_;
  batch.draws = draws_;
  batch.frees = frees_;
  return batch;
}

void PaintBuilder::collect(std::uint32_t width, std::uint32_t height, float ppp, std::span<const MeshList> lists,
                           std::uint64_t now_ms) {
  for (const MeshList& list : lists) {
    // A list's vertices are copied once, when its first command survives clipping.
    std::optional<std::uint32_t> list_base;
    for (const MeshCommand& command : list.commands) {
      // The index range is widened to 64 bits before the bounds test, and commands outside their
      // list are skipped.
      if (command.index_count == 0) continue;
      if (std::uint64_t{command.first_index} + command.index_count > list.indices.size() ||
          command.vertex_offset > list.vertices.size()) {
        continue;
      }
      GuiDrawCall draw;
      draw.left = scissor_edge(command.clip[0], ppp, width);
      draw.top = scissor_edge(command.clip[1], ppp, height);
      draw.right = scissor_edge(command.clip[2], ppp, width);
      draw.bottom = scissor_edge(command.clip[3], ppp, height);
      // Zero-area or inverted scissors, including those clamped entirely off screen, draw nothing
      // and are skipped before any vertices are copied.
      if (draw.left >= draw.right || draw.top >= draw.bottom) continue;
      const bool copy_vertices = !list_base.has_value();
      // Going over the limit ends the whole frame: the draws collected so far are kept, and all
      // later commands and lists are dropped.
      if ((copy_vertices && vertices_.size() + list.vertices.size() > GUI_MAX_VERTICES) ||
          indices_.size() + command.index_count > GUI_MAX_INDICES) {
        warn(stamps_.cut_short, now_ms,
             fmt::format("painter: the frame went over {} vertices and was cut short", GUI_MAX_VERTICES));
        return;
      }
      if (copy_vertices) {
        list_base = static_cast<std::uint32_t>(vertices_.size());
        vertices_.insert(vertices_.end(), list.vertices.begin(), list.vertices.end());
      }
      draw.texture = command.texture;
      draw.first_index = static_cast<std::uint32_t>(indices_.size());
      draw.index_count = command.index_count;
      // A command's indices count from its own vertex_offset, so the base vertex is where the list
      // landed plus that offset.
      draw.base_vertex = static_cast<std::int32_t>(*list_base + command.vertex_offset);
      const auto first = list.indices.begin() + command.first_index;
      indices_.insert(indices_.end(), first, first + command.index_count);
      draws_.push_back(draw);
    }
  }
}

}  // namespace glw
