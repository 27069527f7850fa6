// The theme's own widgets and shadows, read back from the vertices a frame hands the painter.
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "support/fake_clock.hpp"
#include "ui/frame_runner.hpp"
#include "ui/theme.hpp"

namespace glw {
namespace {

constexpr float W = 400;
constexpr float H = 300;

class VertexPainter : public GuiPainter {
 public:
  std::expected<void, DeviceError> paint(const GuiPaintBatch& batch) override {
    vertices.assign(batch.vertices.begin(), batch.vertices.end());
    return {};
  }
  std::vector<GuiVertex> vertices;
};

Rgba unpack(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

bool same_rgb(std::uint32_t v, Rgba c) {
  const Rgba u = unpack(v);
  return u.r == c.r && u.g == c.g && u.b == c.b;
}

// The bounds of the vertices that pass `keep`.
struct Box {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  int count = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

template <class Keep>
Box box_of(const std::vector<GuiVertex>& vertices, Keep keep) {
  Box b;
  for (const GuiVertex& v : vertices) {
    if (!keep(v.rgba)) continue;
    b.x0 = std::min(b.x0, v.x);
    b.y0 = std::min(b.y0, v.y);
    b.x1 = std::max(b.x1, v.x);
    b.y1 = std::max(b.y1, v.y);
    ++b.count;
  }
  return b;
}

// Shadows are the only black the theme draws.
bool shadow_colour(std::uint32_t v) {
  const Rgba u = unpack(v);
  return u.r == 0 && u.g == 0 && u.b == 0 && u.a > 0;
}

class Widgets : public testing::Test {
 protected:
  void make(bool dark) {
    ui = create_window_ui(dark, clock, [](bool chinese) {
      FontDefinitions fonts;
      fonts.chinese_shown = !chinese;
      return fonts;
    });
  }
  void frame(const UiContents& contents, std::vector<GuiEvent> events = {}) {
    clock.advance_us(16'000);
    auto out = run_ui_frame(*ui, painter, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), 1.0f,
                            make_raw_input(W, H, 1.0f, ui_time(*ui), true, std::move(events)), contents);
    ASSERT_TRUE(out.has_value());
  }
  const std::vector<GuiVertex>& vertices() const { return painter.vertices; }

  test::FakeClock clock{5'000'000};
  VertexPainter painter;
  std::unique_ptr<WindowUi> ui;
};

// A window over the whole display (the program window's own surface) with `body` at (40, 40).
template <class Body>
UiContents on_surface(Body body) {
  return [body](UiFrame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(W, H));
    ImGui::Begin("surface", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorScreenPos(ImVec2(40, 40));
    body(frame);
    ImGui::End();
  };
}

using namespace gui_event;

TEST_F(Widgets, ShadowsUnderFloatingWindowsAndPopupsOnly) {
  enum class Kind { FloatingWindow, Popup, SurfaceOnly, Panel };
  struct Case {
    const char* name;
    bool dark;
    Kind kind;
    float dy, blur;      // the shadow's offset down and its blur
    std::uint8_t alpha;  // its black's alpha under the shape
  } cases[] = {
      {"floating window, dark", true, Kind::FloatingWindow, 6, 16, 122},
      {"floating window, light", false, Kind::FloatingWindow, 6, 16, 41},
      {"popup, dark", true, Kind::Popup, 2, 8, 92},
      {"popup, light", false, Kind::Popup, 2, 8, 31},
      {"surface only", true, Kind::SurfaceOnly, 0, 0, 0},
      {"panel of the screen", true, Kind::Panel, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.dark);
    const UiContents contents = [&](UiFrame& frame) {
      on_surface([&](UiFrame&) {
        if (c.kind != Kind::Popup) return;
        if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
        ImGui::SetNextWindowPos(ImVec2(120, 80));
        ImGui::SetNextWindowSize(ImVec2(100, 50));
        if (ImGui::BeginPopup("menu")) {
          ImGui::TextUnformatted("item");
          ImGui::EndPopup();
        }
      })(frame);
      if (c.kind != Kind::FloatingWindow && c.kind != Kind::Panel) return;
      ImGui::SetNextWindowPos(ImVec2(100, 60));
      ImGui::SetNextWindowSize(ImVec2(160, 80));
      ImGui::Begin("floating", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      if (c.kind == Kind::Panel) cast_no_shadow();
      ImGui::End();
    };
    for (int i = 0; i < 3; ++i) frame(contents);
    const Box shadow = box_of(vertices(), shadow_colour);
    if (c.kind == Kind::SurfaceOnly || c.kind == Kind::Panel) {
      EXPECT_EQ(shadow.count, 0) << "the program window's own surface and its panels cast no shadow";
      continue;
    }
    const ImVec2 min = c.kind == Kind::Popup ? ImVec2(120, 80) : ImVec2(100, 60);
    const ImVec2 max = c.kind == Kind::Popup ? ImVec2(220, 130) : ImVec2(260, 140);
    ASSERT_GT(shadow.count, 0) << "no shadow";
    // Offset, then grown by half the blur on every side (anti-aliasing moves edges by up to 1).
    EXPECT_NEAR(shadow.x0, min.x - c.blur / 2, 1);
    EXPECT_NEAR(shadow.y0, min.y + c.dy - c.blur / 2, 1);
    EXPECT_NEAR(shadow.x1, max.x + c.blur / 2, 1);
    EXPECT_NEAR(shadow.y1, max.y + c.dy + c.blur / 2, 1);
    // Its rings stack up to the alpha under the shape (see ShadowRings).
    std::uint8_t ring = 0;
    for (const GuiVertex& v : vertices())
      if (shadow_colour(v.rgba)) ring = std::max(ring, unpack(v.rgba).a);
    EXPECT_EQ(ring, shadow_ring_alpha(c.alpha, 8));
  }
}

// Stacked rings of one alpha reach the theme's shadow alpha under the shape.
TEST(ShadowRings, StackUpToTheShadowAlpha) {
  for (std::uint8_t alpha : {122, 92, 41, 31}) {
    const std::uint8_t ring = shadow_ring_alpha(alpha, 8);
    double clear = 1;
    for (int i = 0; i < 8; ++i) clear *= 1 - ring / 255.0;
    EXPECT_NEAR((1 - clear) * 255, alpha, 4) << "alpha " << int{alpha} << " ring " << int{ring};
  }
}

TEST_F(Widgets, TooltipsHaveTheMenuMarginAndThePopupShadow) {
  make(true);
  float text_width = 0;
  const UiContents contents = on_surface([&](UiFrame&) {
    text_width = ImGui::CalcTextSize("Volume 40%").x;
    theme_tooltip("Volume 40%");
  });
  for (int i = 0; i < 3; ++i) frame(contents, {PointerMoved{200, 150}});
  const Box shadow = box_of(vertices(), shadow_colour);
  ASSERT_GT(shadow.count, 0);
  // The popup shadow's 8-point blur around the tooltip's 8-point margins.
  EXPECT_NEAR(shadow.width() - 8, text_width + 2 * 8, 1.5);
}

// A text edit in each state: its outline, its width and its selected text.
TEST_F(Widgets, TextEditOutlineFollowsItsState) {
  enum class Step { Rest, Hovered, Editing };
  struct Case {
    const char* name;
    bool dark;
    Step step;
    Rgba outline;  // of the state
  } cases[] = {
      {"rest, dark", true, Step::Rest, grey(109)},
      {"hovered, dark", true, Step::Hovered, grey(138)},
      {"editing, dark", true, Step::Editing, {238, 184, 196, 255}},
      {"rest, light", false, Step::Rest, grey(143)},
      {"hovered, light", false, Step::Hovered, grey(113)},
      {"editing, light", false, Step::Editing, {166, 63, 86, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.dark);
    char text[64] = "Discord.exe";
    ImVec2 size;
    const UiContents contents = on_surface([&](UiFrame&) {
      theme_text_edit("##edit", "hint", text, sizeof text);
      size = ImGui::GetItemRectSize();
    });
    frame(contents);
    const float mid_y = 40 + size.y / 2;
    if (c.step == Step::Hovered) frame(contents, {PointerMoved{100, mid_y}});
    if (c.step == Step::Editing) {
      frame(contents, {PointerMoved{100, mid_y}, Button{100, mid_y, PointerButton::Primary, true, {}}});
      frame(contents, {Button{100, mid_y, PointerButton::Primary, false, {}}, PointerMoved{380, 280}});
    }
    frame(contents);
    EXPECT_EQ(size.x, 208);
    EXPECT_EQ(size.y, 32);
    for (const Case& other : cases) {
      if (other.dark != c.dark) continue;
      const Box box = box_of(vertices(), [&](std::uint32_t v) { return same_rgb(v, other.outline) && unpack(v).a == 255; });
      if (other.step == c.step) {
        ASSERT_GT(box.count, 0) << "no outline of the state";
        // The outline runs round the edit (the editing one 2 points wide, inside it).
        EXPECT_NEAR(box.x0, 40, 1.5);
        EXPECT_NEAR(box.x1, 40 + 208, 1.5);
      } else {
        EXPECT_EQ(box.count, 0) << "an outline of another state: " << other.outline;
      }
    }
  }
}

// Selected text: tinted with the dark accent at a quarter (238, 184, 196 at alpha 64, which is
// 60, 46, 49, 64 premultiplied) in both themes, its glyphs grey 219 (dark) or grey 41 (light).
TEST_F(Widgets, SelectedTextInTheSelectionColours) {
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    make(dark);
    char text[64] = "Discord.exe";
    float width = 0;
    const UiContents contents = on_surface([&](UiFrame&) {
      theme_text_edit("##edit", "hint", text, sizeof text, 300);
      width = ImGui::GetItemRectSize().x;
    });
    frame(contents);
    frame(contents, {PointerMoved{100, 56}, Button{100, 56, PointerButton::Primary, true, {}}});
    frame(contents, {Button{100, 56, PointerButton::Primary, false, {}}});
    const Rgba tint{238, 184, 196, 64};
    EXPECT_EQ(box_of(vertices(), [&](std::uint32_t v) { return v == tint.packed(); }).count, 0)
        << "a tint before anything is selected";
    frame(contents, {Key{GuiKey::A, true, false, Modifiers{.ctrl = true, .command = true}}});
    frame(contents, {Key{GuiKey::A, false, false, Modifiers{.ctrl = true, .command = true}}});
    frame(contents);
    const Box fill = box_of(vertices(), [&](std::uint32_t v) { return v == tint.packed(); });
    ASSERT_GT(fill.count, 0) << "no selection tint";
    const Rgba ink = grey(dark ? 219 : 41);
    const Box glyphs = box_of(vertices(), [&](std::uint32_t v) { return v == ink.packed(); });
    ASSERT_GT(glyphs.count, 0) << "no text in " << ink;
    // The tint lies under the whole text (glyph quads stand out of it by a couple of points).
    EXPECT_NEAR(glyphs.x0, fill.x0, 3);
    EXPECT_NEAR(glyphs.x1, fill.x1, 3);
    EXPECT_EQ(width, 300) << "the edit keeps a given width";
  }
}

// A theme combo box's list has the 8-point menu margin on every side: the highlight of its one
// (current) item reaches half the 8-point item spacing into it.
TEST_F(Widgets, ComboListHasTheMenuMarginOnEverySide) {
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    make(dark);
    std::optional<ImRect> list;
    const UiContents contents = on_surface([&](UiFrame&) {
      if (begin_theme_combo("##one", "One", 200)) {
        ImGui::Selectable("One", true);
        list = ImGui::GetCurrentWindow()->Rect();
        ImGui::EndCombo();
      }
    });
    frame(contents);
    frame(contents, {PointerMoved{100, 56}, Button{100, 56, PointerButton::Primary, true, {}}});
    frame(contents, {Button{100, 56, PointerButton::Primary, false, {}}});
    list.reset();
    frame(contents);
    ASSERT_TRUE(list.has_value()) << "the list did not open";
    // The current item's highlight: the weak fill at rest, away from the pointer.
    const Rgba highlight = grey(dark ? 57 : 233);
    const Box item = box_of(vertices(), [&](std::uint32_t v) { return v == highlight.packed(); });
    ASSERT_GT(item.count, 0) << "no highlighted item";
    EXPECT_EQ(item.x0 - list->Min.x, 8 - 4) << "left";
    EXPECT_EQ(list->Max.x - item.x1, 8 - 4) << "right";
    EXPECT_EQ(item.y0 - list->Min.y, 8 - 4) << "top";
    EXPECT_EQ(list->Max.y - item.y1, 8 - 4) << "bottom";
  }
}

}  // namespace
}  // namespace glw
