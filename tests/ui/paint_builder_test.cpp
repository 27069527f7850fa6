/*
 * Exercises PaintBuilder, which turns mesh lists and texture changes into one GuiPaintBatch of
 * merged vertices, indices, scissored draw calls, uploads and frees. Each build takes the window
 * size in pixels, pixels per point, the lists, the changes and a time in milliseconds. The time
 * drives a five-second limit on warnings, whose stamps live in a PainterWarnings that builders can
 * share. warnings() reports only what the latest build raised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/paint_builder.hpp"

namespace glw {
namespace {

// A list of `vertices` vertices and one command of `indices` indices with the given clip.
struct OwnedList {
  std::vector<GuiVertex> vertices;
  std::vector<std::uint32_t> indices;
  MeshList list;

  // vertex_count must be above zero whenever there are indices, since each index is its position
  // modulo vertex_count; the default clip is 0..100 points on each axis.
  OwnedList(std::size_t vertex_count, std::size_t index_count, float left = 0, float top = 0, float right = 100,
            float bottom = 100, GuiTextureId texture = 1)
      : vertices(vertex_count), indices(index_count) {
    for (std::size_t i = 0; i < index_count; ++i) indices[i] = static_cast<std::uint32_t>(i % vertex_count);
    list.vertices = vertices;
    list.indices = indices;
    MeshCommand command;
    command.clip[0] = left;
    command.clip[1] = top;
    command.clip[2] = right;
    command.clip[3] = bottom;
    command.texture = texture;
    command.index_count = static_cast<std::uint32_t>(index_count);
    list.commands.push_back(command);
  }
};

GuiTextureChange whole(GuiTextureId id, std::uint32_t w, std::uint32_t h) {
  // Four bytes per pixel; widening w to size_t before multiplying keeps w * h * 4 from wrapping in
  // 32 bits.
  return {id, std::nullopt, w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0xFF), TextureFilter::Linear};
}
GuiTextureChange patch(GuiTextureId id, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return {id, std::make_pair(x, y), w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0x7F),
          TextureFilter::Nearest};
}

// Points times ppp are rounded to the nearest pixel, a half going up, then held to 0..limit and
// never past 65535: 10.3 x 1.5 = 15.45 gives 15, 10 x 1.25 = 12.5 gives 13, 70000 stops at 65535
// under a limit of 80000, and NaN gives 0.
TEST(PaintBuilder, ScissorEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float points, ppp;
    std::uint32_t limit;
    std::int32_t expected;
  } cases[] = {
      {10.3f, 1.5f, 100, 15}, {20.2f, 1.5f, 100, 30}, {10.0f, 1.25f, 100, 13}, {-3, 1, 100, 0},
      {500, 1, 100, 100},     {70000, 1, 80000, 65535}, {nan, 1, 100, 0},    {0.5f, 1, 100, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scissor_edge(c.points, c.ppp, c.limit), c.expected) << c.points << " x " << c.ppp;
  }
}

TEST(PaintBuilder, ClipAtOneAndAHalfAndOffWindowMeshes) {
  PainterWarnings stamps;
  PaintBuilder builder(stamps);
  // At 1.5 pixels per point this clip starts at 1350 pixels, past the 800-pixel width, so the list
  // is dropped.
  OwnedList outside(4, 6, 900, 0, 1000, 50);   // right of an 800-pixel window
  OwnedList empty_clip(4, 6, 10, 10, 10, 20);  // no width
  // 10.3 and 20.2 points scale to 15.45 and 30.3 pixels, which round to the 15 and 30 checked
  // below.
  OwnedList inside(4, 6, 10.3f, 10.3f, 20.2f, 20.2f);
  const MeshList lists[] = {outside.list, empty_clip.list, inside.list};
  const GuiPaintBatch batch = builder.build(800, 600, 1.5f, lists, {}, 1);
  ASSERT_EQ(batch.draws.size(), 1u);
  // Skipped lists add no vertices, so the drawn one starts at vertex and index 0.
  EXPECT_EQ(batch.vertices.size(), 4u);  // only the drawn list takes room
  EXPECT_EQ(batch.indices.size(), 6u);
  const GuiDrawCall& draw = batch.draws[0];
  EXPECT_EQ(draw.left, 15);
  EXPECT_EQ(draw.top, 15);
  EXPECT_EQ(draw.right, 30);
  EXPECT_EQ(draw.bottom, 30);
  EXPECT_EQ(draw.base_vertex, 0);
  EXPECT_EQ(draw.first_index, 0u);
  EXPECT_FLOAT_EQ(batch.screen_width, 800 / 1.5f);
}

// 100,000 + 31,073 is one vertex over the limit and 300,000 + 93,217 one index over; each time the
// second list is dropped whole and the first is drawn.
TEST(PaintBuilder, FrameOverTheLimitsIsCutShortWithOneWarningPerFiveSeconds) {
  struct Case {
    const char* name;
    std::size_t first_vertices, first_indices, second_vertices, second_indices;
  } cases[] = {
      {"131,073 vertices", 100'000, 3, 31'073, 3},
      {"393,217 indices", 10, 300'000, 10, 93'217},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PainterWarnings stamps;
    PaintBuilder builder(stamps);
    OwnedList first(c.first_vertices, c.first_indices);
    OwnedList second(c.second_vertices, c.second_indices);
    const MeshList lists[] = {first.list, second.list};
    struct Step {
      std::uint64_t now_ms;
      std::size_t warnings;
    } steps[] = {{1000, 1}, {2000, 0}, {5999, 0}, {6000, 1}};
    for (const Step& step : steps) {
      const GuiPaintBatch batch = builder.build(800, 600, 1, lists, {}, step.now_ms);
      ASSERT_EQ(batch.draws.size(), 1u);
      EXPECT_EQ(batch.vertices.size(), c.first_vertices);
      EXPECT_EQ(builder.warnings().size(), step.warnings) << step.now_ms;
    }
    EXPECT_EQ(builder.warnings().at(0), "painter: the frame went over 131072 vertices and was cut short");
  }
  // Exactly at the limits everything is drawn.
  PainterWarnings stamps;
  PaintBuilder builder(stamps);
  OwnedList full(GUI_MAX_VERTICES, GUI_MAX_INDICES);
  const MeshList lists[] = {full.list};
  EXPECT_EQ(builder.build(800, 600, 1, lists, {}, 1).draws.size(), 1u);
  EXPECT_TRUE(builder.warnings().empty());
}

TEST(PaintBuilder, TextureChangesAreChecked) {
  PainterWarnings stamps;
  PaintBuilder builder(stamps);
  GuiTextureChanges first;
  first.sets.push_back(whole(1, 4, 4));
  first.sets.push_back(whole(2, 0, 4));                               // empty: skipped
  // 10 bytes fall short of the 4 x 4 x 4 = 64 that a whole 4 x 4 texture needs, so it is skipped.
  first.sets.push_back({3, std::nullopt, 4, 4, std::vector<std::uint8_t>(10), TextureFilter::Linear});  // short
  first.sets.push_back(patch(1, 2, 2, 2, 2));                          // inside
  // x 3 plus width 2 reaches 5, past the 4-pixel width of texture 1, so no upload; none of the
  // refused changes warns.
  first.sets.push_back(patch(1, 3, 0, 2, 2));                          // past the right edge: nothing
  const GuiPaintBatch batch = builder.build(100, 100, 1, {}, first, 1);
  ASSERT_EQ(batch.uploads.size(), 2u);
  EXPECT_TRUE(batch.uploads[0].whole);
  EXPECT_FALSE(batch.uploads[1].whole);
  EXPECT_EQ(batch.uploads[1].x, 2u);
  EXPECT_EQ(batch.uploads[1].filter, TextureFilter::Nearest);
  EXPECT_TRUE(builder.knows(1));
  EXPECT_FALSE(builder.knows(2));
  EXPECT_TRUE(builder.warnings().empty());

  GuiTextureChanges second;
  second.frees.push_back(1);
  const GuiPaintBatch freed = builder.build(100, 100, 1, {}, second, 2);
  EXPECT_EQ(freed.frees.size(), 1u);
  EXPECT_FALSE(builder.knows(1));
}

// Two builders sharing one PainterWarnings share its stamp: a warning at 100 ms keeps the other
// builder quiet at 4000 and lets it warn at 5100. The two early patches give one warning.
TEST(PaintBuilder, EarlyPatchWarnsOncePerFiveSecondsAcrossPainters) {
  PainterWarnings stamps;
  PaintBuilder one(stamps);
  PaintBuilder two(stamps);
  GuiTextureChanges early;
  early.sets.push_back(patch(7, 0, 0, 1, 1));
  early.sets.push_back(patch(GUI_USER_TEXTURE_BIT | 3, 0, 0, 1, 1));
  one.build(10, 10, 1, {}, early, 100);
  ASSERT_EQ(one.warnings().size(), 1u);
  EXPECT_EQ(one.warnings()[0], "painter: texture Managed(7) was patched before it was created");
  two.build(10, 10, 1, {}, early, 4000);
  EXPECT_TRUE(two.warnings().empty());
  two.build(10, 10, 1, {}, early, 5100);
  EXPECT_EQ(two.warnings().size(), 1u);
  EXPECT_EQ(describe_texture_id(GUI_USER_TEXTURE_BIT | 3), "User(3)");
}

// A zero width, height or pixels-per-point draws nothing, yet uploads and frees still reach the
// batch, even a free of id 9, which was never set.
TEST(PaintBuilder, MinimisedWindowAppliesTexturesButDrawsNothing) {
  PainterWarnings stamps;
  PaintBuilder builder(stamps);
  OwnedList list(4, 6);
  const MeshList lists[] = {list.list};
  GuiTextureChanges changes;
  changes.sets.push_back(whole(1, 2, 2));
  changes.frees.push_back(9);
  for (auto [w, h, ppp] : {std::tuple{0u, 0u, 1.0f}, std::tuple{0u, 10u, 1.0f}, std::tuple{10u, 10u, 0.0f}}) {
    const GuiPaintBatch batch = builder.build(w, h, ppp, lists, changes, 1);
    EXPECT_EQ(batch.uploads.size(), 1u);
    EXPECT_EQ(batch.frees.size(), 1u);
    EXPECT_TRUE(batch.draws.empty());
    EXPECT_TRUE(batch.vertices.empty());
  }
}

}  // namespace
}  // namespace glw
