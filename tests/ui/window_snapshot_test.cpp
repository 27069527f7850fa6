// Draws real frames into a real window (SDL + OpenGL 3.3 on Linux, Win32 + Direct3D 11 on
// Windows) and checks the pixels a person would see, from the back buffer and from the
// snapshot file the surface writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <imgui.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "app/process_flags.hpp"
#include "media/snapshot.hpp"
#include "support/fake_clock.hpp"
#include "support/stored_png.hpp"
#include "test_window.hpp"
#include "texts/texts.hpp"
#include "ui/frame_runner.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "ui/window_present.hpp"

namespace glw {
namespace {

constexpr std::uint32_t POINTS_W = 400;
constexpr std::uint32_t POINTS_H = 300;
// The clear colour, unlike anything the theme draws.
constexpr Rgba CLEAR{51, 102, 153, 255};
constexpr Rgba MARKER{10, 200, 30, 255};

struct Pixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};


class WindowSnapshot : public testing::Test {
 protected:
  void SetUp() override {
    if (!snapshot_dir()) GTEST_SKIP() << "GLW_SNAPSHOT_DIR is not set (run through CTest)";
#if defined(_WIN32)
    // A Windows folder whose only Chinese font is Droid Sans Fallback under simsun.ttc's name.
    SetEnvironmentVariableW(L"WINDIR", GLW_TEST_FAKE_WINDIR);
#endif
    std::filesystem::create_directories(*snapshot_dir());
    std::string why;
    // Size the window in points at the display's pixels per point.
    auto probe = test::open_test_window(64, 64, why);
    if (!probe) GTEST_SKIP() << "no display: " << why;
    ppp = probe->pixels_per_point();
    probe.reset();
    width = static_cast<std::uint32_t>(std::lround(POINTS_W * ppp));
    height = static_cast<std::uint32_t>(std::lround(POINTS_H * ppp));
    window = test::open_test_window(width, height, why);
    ASSERT_NE(window, nullptr) << why;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto made = create_gui_surface(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    surface = std::move(*made);
    snapshot = *snapshot_dir() / (name + ".png");
    this->name = name;
    ui = create_window_ui(true, clock);
  }

  // One frame as an owner draws it: clear, UI, read back, present (which writes the snapshot).
  FrameOutput frame(std::vector<GuiEvent> events, const UiContents& contents) {
    window->pump();
    clock.advance_us(16'000);
    EXPECT_TRUE(surface->begin_frame({CLEAR.r / 255.0f, CLEAR.g / 255.0f, CLEAR.b / 255.0f, 1}).has_value());
    auto out = run_ui_frame(*ui, surface->painter(), surface->width(), surface->height(), ppp,
                            make_raw_input(surface->width(), surface->height(), ppp, ui_time(*ui), true, std::move(events)),
                            contents);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
    auto read = surface->read_pixels();
    EXPECT_TRUE(read.has_value());
    if (read) last = {surface->width(), surface->height(), std::move(*read)};
    EXPECT_TRUE(present_window(*surface, name).has_value());
    return out ? *out : FrameOutput{};
  }

  // Pixel position of a point.
  std::uint32_t px(float points) const { return static_cast<std::uint32_t>(std::floor(points * ppp)); }
  Rgba at_points(float x, float y) const { return last.at(px(x), px(y)); }

  test::FakeClock clock;  // before the UI that reads it
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<GuiSurface> surface;
  std::unique_ptr<WindowUi> ui;
  std::filesystem::path snapshot;
  std::string name;
  float ppp = 1;
  std::uint32_t width = 0, height = 0;
  Pixels last;
};

// The scene: an ImGui window over the left 300 points, combo boxes at rest, under the pointer
// and pressed, an accent block, texts, a clipped fill and a draw list of over 65,536 vertices.
struct Scene {
  void operator()(UiFrame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("scene", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    const auto box = [](const char* id, const char* text, ImVec2 at) {
      ImGui::SetCursorScreenPos(at);
      if (begin_theme_combo(id, text, 100)) ImGui::EndCombo();
    };
    box("##rest", "Rest", ImVec2(20, 20));
    box("##hover", "Hover", ImVec2(20, 60));
    box("##press", "Press", ImVec2(140, 60));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(140, 20), ImVec2(180, 50), ACCENT_DARK.packed());
    // Each glyph alone in a 40 x 30 box at y 110, the font's fallback last.
    const char* glyphs[] = {"…", "–", "中", "文", "\xEF\xBF\xBD"};
    for (int i = 0; i < 5; ++i) {
      draw->AddText(frame.font(TextStyle::Body), 14, ImVec2(20.0f + 40.0f * i, 110), IM_COL32_WHITE, glyphs[i]);
    }
    ImGui::SetCursorScreenPos(ImVec2(20, 150));
    ImGui::TextUnformatted(text_pair(TextId::Stopping).english.data());
    // A fill clipped to 10.3..20.2 points.
    draw->PushClipRect(ImVec2(10.3f, 200), ImVec2(20.2f, 220));
    draw->AddRectFilled(ImVec2(0, 200), ImVec2(40, 220), ACCENT_DARK.packed());
    draw->PopClipRect();
    ImGui::End();
    // 17,000 one-point squares (68,000 vertices) in one list; the last one is the marker.
    ImDrawList* big = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 17'000; ++i) {
      const float x = 310 + static_cast<float>(i % 80);
      const float y = 100 + static_cast<float>(i / 80 % 100);
      big->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), i == 16'999 ? MARKER.packed() : IM_COL32(90, 90, 90, 255));
    }
    vertices = big->VtxBuffer.Size;
  }
  int vertices = 0;
};

using namespace gui_event;

TEST_F(WindowSnapshot, ThemeTextsClipAndLargeMesh) {
  Scene scene;
  UiContents contents = [&](UiFrame& f) { scene(f); };
  frame({}, contents);
  frame({PointerMoved{70, 76}}, contents);
  frame({}, contents);
  ASSERT_GT(scene.vertices, 65'536);

  // Clear colour where no ImGui window is.
  EXPECT_EQ(at_points(350, 20), CLEAR);
  EXPECT_EQ(last.at(width - 1, height - 1), CLEAR);
  // Combo boxes: fill inside, outline on the edge pixel (exact at whole pixels per point).
  EXPECT_EQ(at_points(26, 36), grey(57)) << "box at rest";
  EXPECT_EQ(at_points(26, 76), grey(68)) << "box under the pointer";
  if (ppp == 1.0f) {
    EXPECT_EQ(last.at(70, 20), grey(109)) << "outline at rest";
    EXPECT_EQ(last.at(70, 60), grey(138)) << "outline under the pointer";
  }
  EXPECT_EQ(at_points(160, 35), ACCENT_DARK);
  EXPECT_EQ(at_points(146, 76), grey(57)) << "another box stays at rest";
  EXPECT_EQ(at_points(250, 35), grey(34)) << "window fill";

  // Held down: the 2-point accent outline, over the hovered fill.
  frame({PointerMoved{190, 76}, Button{190, 76, PointerButton::Primary, true, {}}}, contents);
  frame({}, contents);
  EXPECT_EQ(at_points(146, 76), grey(68)) << "pressed box fill";
  EXPECT_EQ(last.at(px(140) + 1, px(76)), ACCENT_DARK) << "pressed outline";
  EXPECT_EQ(at_points(26, 76), grey(57)) << "the first box no longer under the pointer";
  // Let go away from the box, so that its list stays closed.
  frame({PointerMoved{380, 20}, Button{380, 20, PointerButton::Primary, false, {}}}, contents);
  frame({}, contents);

  // Glyph boxes: something drawn, and unlike the fallback glyph.
  const auto box = [&](int i) {
    std::vector<std::uint8_t> lum;
    int lit = 0;
    for (std::uint32_t y = px(110); y < px(140); ++y) {
      for (std::uint32_t x = px(20.0f + 40.0f * i); x < px(58.0f + 40.0f * i); ++x) {
        lum.push_back(last.at(x, y).r);
        lit += last.at(x, y).r > 128 ? 1 : 0;
      }
    }
    return std::make_pair(lum, lit);
  };
  const auto fallback = box(4);
  EXPECT_GT(fallback.second, 0);
  for (int i = 0; i < 4; ++i) {
    const auto glyph = box(i);
    EXPECT_GT(glyph.second, 0) << "glyph " << i << " drew nothing";
    // Straight-alpha glyph quads blended by source alpha: the glyph, not its quad, is lit.
    EXPECT_LT(glyph.second * 4, static_cast<int>(glyph.first.size())) << "glyph " << i << " drew a box";
    EXPECT_TRUE(glyph.first != fallback.first) << "glyph " << i << " is the fallback";
  }

  // The clip covers exactly the pixel columns of 10.3..20.2 points.
  const std::uint32_t row = px(210);
  const std::int32_t first = scissor_edge(10.3f, ppp, width);
  const std::int32_t end = scissor_edge(20.2f, ppp, width);
  if (ppp == 1.5f) {
    EXPECT_EQ(first, 15);
    EXPECT_EQ(end, 30);
  }
  EXPECT_EQ(last.at(static_cast<std::uint32_t>(first) - 1, row), grey(34));
  EXPECT_EQ(last.at(static_cast<std::uint32_t>(first), row), ACCENT_DARK);
  EXPECT_EQ(last.at(static_cast<std::uint32_t>(end) - 1, row), ACCENT_DARK);
  EXPECT_EQ(last.at(static_cast<std::uint32_t>(end), row), grey(34));

  // The whole large list: its first and last squares.
  EXPECT_EQ(at_points(310.5f, 100.5f), (Rgba{90, 90, 90, 255}));
  const int last_index = 16'999;
  EXPECT_EQ(at_points(310.5f + static_cast<float>(last_index % 80), 100.5f + static_cast<float>(last_index / 80 % 100)),
            MARKER);

  // The snapshot is what the back buffer held.
  const auto png = test::read_stored_png(snapshot);
  ASSERT_TRUE(png.has_value()) << snapshot;
  EXPECT_EQ(png->width, width);
  EXPECT_EQ(png->height, height);
  EXPECT_TRUE(png->rgba == last.rgba);
  // Written beside and renamed over: no temporary file stays.
  EXPECT_FALSE(std::filesystem::exists(snapshot.string() + ".tmp"));
}

TEST_F(WindowSnapshot, ClickedComboShowsItsListWithin100Ms) {
  int choice = 0;
  UiContents contents = [&](UiFrame&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 100));
    ImGui::Begin("combo", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorScreenPos(ImVec2(20, 40));
    const char* items[] = {"English", "中文", "Follow Windows"};
    if (begin_theme_combo("##language", items[choice], 200)) {
      for (int i = 0; i < 3; ++i) {
        if (ImGui::Selectable(items[i], i == choice)) choice = i;
      }
      ImGui::EndCombo();
    }
    ImGui::End();
  };
  DrawPace pace;
  const auto run = [&](std::vector<GuiEvent> events) {
    const std::uint64_t start = clock.now_us();
    const FrameOutput out = frame(std::move(events), contents);
    pace.drawn(start, out.repaint_delay_us);
  };
  run({});
  run({});
  // Below the combo lies the clear colour until the list opens over it.
  EXPECT_EQ(at_points(60, 130), CLEAR);
  const std::uint64_t click = clock.now_us();
  run({PointerMoved{60, 55}, Button{60, 55, PointerButton::Primary, true, {}},
       Button{60, 55, PointerButton::Primary, false, {}}});
  bool shown = false;
  while (!shown && clock.now_us() - click <= 100'000) {
    // Frames come as the pace allows: no input arrives meanwhile.
    while (!pace.due(clock.now_us(), false)) clock.advance_us(1'000);
    if (clock.now_us() - click > 100'000) break;
    run({});
    shown = at_points(60, 130) != CLEAR;
  }
  EXPECT_TRUE(shown) << "the list did not show within 100 ms";
  const auto png = test::read_stored_png(snapshot);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->rgba == last.rgba);
}

TEST_F(WindowSnapshot, IdleWindowDrawsOnceASecond) {
  UiContents contents = [](UiFrame&) {
    ImGui::Begin("idle");
    ImGui::TextUnformatted("idle");
    ImGui::End();
  };
  DrawPace pace;
  int frames = 0;
  const std::uint64_t begin = clock.now_us();
  while (clock.now_us() - begin < 5'000'000) {
    if (pace.due(clock.now_us(), false)) {
      const std::uint64_t start = clock.now_us();
      const FrameOutput out = frame({}, contents);
      pace.drawn(start, out.repaint_delay_us);
      ++frames;
    }
    clock.advance_us(1'000);
  }
  // The first frames settle at once; then one a second.
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 8);
}

TEST_F(WindowSnapshot, TwoWindowsTakeTurnsOnOneThread) {
  std::string why;
  auto second_window = test::open_test_window(width, height, why);
  ASSERT_NE(second_window, nullptr) << why;
  auto second = create_gui_surface(second_window->native());
  ASSERT_TRUE(second.has_value()) << second.error().text();
  auto second_ui = create_window_ui(false, clock);
  const auto fill = [](Rgba color) {
    return [color](UiFrame&) { ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(50, 50), color.packed()); };
  };
  for (int turn = 0; turn < 3; ++turn) {
    frame({}, fill(ACCENT_DARK));
    EXPECT_EQ(at_points(25, 25), ACCENT_DARK);
    second_window->pump();
    ASSERT_TRUE((*second)->begin_frame({1, 1, 1, 1}).has_value());
    auto out = run_ui_frame(*second_ui, (*second)->painter(), (*second)->width(), (*second)->height(), ppp,
                            make_raw_input((*second)->width(), (*second)->height(), ppp, ui_time(*second_ui), true, {}),
                            fill(MARKER));
    ASSERT_TRUE(out.has_value());
    auto pixels = (*second)->read_pixels();
    ASSERT_TRUE(pixels.has_value());
    const Pixels other{(*second)->width(), (*second)->height(), std::move(*pixels)};
    EXPECT_EQ(other.at(px(25), px(25)), MARKER) << "turn " << turn;
    EXPECT_EQ(other.at(px(300), px(200)), grey(255)) << "the second window's own clear colour";
    ASSERT_TRUE(present_window(**second, name + "_second").has_value());
  }
  const auto first_png = test::read_stored_png(snapshot);
  const auto second_png = test::read_stored_png(*snapshot_dir() / (name + "_second.png"));
  ASSERT_TRUE(first_png && second_png);
  EXPECT_EQ(first_png->rgba[0], ACCENT_DARK.r);
  EXPECT_EQ(second_png->rgba[1], MARKER.g);
}

TEST_F(WindowSnapshot, ChineseTextsUseTheSystemFont) {
#if defined(_WIN32)
  const char* expected = "Chinese UI font: simsun.ttc #0";
#else
  const char* expected = "Chinese UI font: DroidSansFallbackFull.ttf #0";
#endif
  UI_LANGUAGE.store(UI_CHINESE);
  reload_fonts(*ui);
  UiContents contents = [](UiFrame& f) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 300));
    ImGui::Begin("zh", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted(tr(TextId::SharingWatching).data());
    EXPECT_TRUE(f.chinese_shown());
    ImGui::End();
  };
  frame({}, contents);
  UI_LANGUAGE.store(UI_ENGLISH);
  EXPECT_TRUE(ui->font_definitions().chinese_shown);
  EXPECT_EQ(ui->font_definitions().note, expected);
}

}  // namespace
}  // namespace glw
