// The overlay drawn over a red picture in a real window: its panels, texts and one click.
#include "viewer/overlay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/process_flags.hpp"
#include "media/snapshot.hpp"
#include "platform/video_presenter.hpp"
#include "support/fake_clock.hpp"
#include "ui/test_window.hpp"

namespace glw {
namespace {

constexpr std::uint32_t WIDTH = 960;
constexpr std::uint32_t HEIGHT = 540;

class Overlay : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    window = test::open_test_window(WIDTH, HEIGHT, why);
    if (!window) GTEST_SKIP() << "no display: " << why;
    auto made = create_video_presenter(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    presenter = std::move(*made);
    auto set = presenter->create_plane_slots(1280, 720, 3);
    ASSERT_TRUE(set.has_value());
    auto picture = static_cast<CpuPlaneSlot&>(*(*set)->slots[0]).prepare(1280, 720);
    ASSERT_TRUE(picture.has_value());
    (*picture)->fill(63, 102, 240);
    slots = *set;
    ui = create_window_ui(true, clock);
  }
  void TearDown() override {
    UI_LANGUAGE.store(UI_ENGLISH);
    ui.reset();
    slots.reset();
    presenter.reset();
    window.reset();
  }

  // A watching frame: the picture, then the overlay over it.
  OverlayOutput frame(const OverlayModel& model, std::vector<GuiEvent> events = {}) {
    window->pump();
    clock.advance_us(frame_step_us);
    EXPECT_TRUE(presenter->draw_video(0, 1280, 720).has_value());
    OverlayOutput output;
    auto out = run_ui_frame(*ui, presenter->painter(), WIDTH, HEIGHT, 1,
                            make_raw_input(WIDTH, HEIGHT, 1, ui_time(*ui), true, std::move(events)),
                            overlay_frame_closure(model, output));
    EXPECT_TRUE(out.has_value());
    repaint_asked = out && out->repaint_delay_us.has_value();
    auto read = presenter->read_pixels();
    if (read) pixels = std::move(*read);
    return output;
  }
  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * WIDTH + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
  }
  void save(const std::string& name) {
    if (!snapshot_dir()) return;
    std::filesystem::create_directories(*snapshot_dir());
    ASSERT_TRUE(write_snapshot(*snapshot_dir() / (name + ".png"), WIDTH, HEIGHT, pixels).has_value());
  }

  test::FakeClock clock;
  std::uint64_t frame_step_us = 16'000;
  bool repaint_asked = false;  // by the last frame
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<VideoPresenter> presenter;
  std::shared_ptr<PlaneSlotSet> slots;
  std::unique_ptr<WindowUi> ui;
  std::vector<std::uint8_t> pixels;
};

OverlayModel full_model() {
  OverlayModel m;
  m.stats = OverlayStats{1920, 1080, 2345, 20'000, 15, 12'345, 60, 1'500, 20, 59, 3'100, 9'900, 3};
  m.volume = 40;
  m.notice = TextId::HostNotResponding;
  m.bar_visible = true;
  return m;
}

TEST_F(Overlay, PanelsOverThePictureInBothLanguages) {
  for (std::uint8_t language : {UI_ENGLISH, UI_CHINESE}) {
    UI_LANGUAGE.store(language);
    const OverlayModel model = full_model();
    frame(model, {gui_event::PointerMoved{WIDTH - 100.0f, HEIGHT - 48.0f}});
    const OverlayOutput out = frame(model);
    EXPECT_FALSE(out.action.has_value());
    EXPECT_EQ(out.volume, 40);
    EXPECT_TRUE(out.pointer_over_bar);
    // The panel blends (31, 31, 31) at 235/255 over red: dark, with a red tint.
    const auto stats_fill = at(30, 30);
    EXPECT_LT(stats_fill[0], 60);
    EXPECT_LT(stats_fill[1], 40);
    // Away from the panels the picture shows.
    const auto picture = at(WIDTH / 2, HEIGHT / 2);
    EXPECT_GT(picture[0], 245);
    EXPECT_LT(picture[1], 10);
    save(language == UI_CHINESE ? "overlay_zh" : "overlay_en");
  }
}

// Each panel is its fill, corner radius and outline over the picture: nothing of it reaches past
// its own rectangle (no shadow darkens the picture around it).
TEST_F(Overlay, NothingIsDrawnAroundThePanels) {
  const OverlayModel model = full_model();
  frame(model, {gui_event::PointerMoved{WIDTH / 2.0f, HEIGHT / 2.0f}});
  frame(model);
  const std::array<int, 3> picture = at(WIDTH / 2, HEIGHT / 2);
  struct Region {
    const char* panel;
    std::uint32_t x0, y0, x1, y1;
  } regions[] = {
      {"stats", 0, 0, WIDTH / 3, HEIGHT / 2},
      {"notice", WIDTH / 3, 0, WIDTH * 2 / 3, HEIGHT / 2},
      {"bar", WIDTH * 2 / 3, HEIGHT / 2, WIDTH, HEIGHT},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.panel);
    // The bounds (x0, y0, x1, y1) of the region's pixels that pass `keep`.
    const auto bounds = [&](auto keep) {
      std::array<std::uint32_t, 4> b{WIDTH, HEIGHT, 0, 0};
      for (std::uint32_t y = r.y0; y < r.y1; ++y) {
        for (std::uint32_t x = r.x0; x < r.x1; ++x) {
          if (!keep(at(x, y))) continue;
          b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        }
      }
      return b;
    };
    // The panel's fill over the picture is dark; its text lies inside it.
    const auto panel = bounds([](std::array<int, 3> p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; });
    ASSERT_LT(panel[0], panel[2]) << "no panel";
    const auto drawn = bounds([&](std::array<int, 3> p) { return p != picture; });
    // The rounded corners' anti-aliased edge may take one more pixel.
    EXPECT_GE(drawn[0] + 1, panel[0]) << "left of the panel";
    EXPECT_GE(drawn[1] + 1, panel[1]) << "above the panel";
    EXPECT_LE(drawn[2], panel[2] + 1) << "right of the panel";
    EXPECT_LE(drawn[3], panel[3] + 1) << "below the panel";
  }
}

TEST_F(Overlay, HiddenBarGivesNoActionAndLetsThePictureShow) {
  OverlayModel model;
  frame(model, {gui_event::PointerMoved{WIDTH - 48.0f, HEIGHT - 48.0f}});
  const OverlayOutput out = frame(model, {gui_event::Button{WIDTH - 48.0f, HEIGHT - 48.0f, PointerButton::Primary, true, {}}});
  EXPECT_FALSE(out.pointer_over_bar);
  EXPECT_FALSE(out.action.has_value());
  EXPECT_GT(at(WIDTH - 48, HEIGHT - 48)[0], 245);
}

TEST_F(Overlay, ClickingTheFullScreenButton) {
  OverlayModel model;
  model.bar_visible = true;
  // The last button of the bar: its centre is 24 + 8 + 16 points in from the corner.
  const float x = WIDTH - 48.0f;
  const float y = HEIGHT - 48.0f;
  frame(model, {gui_event::PointerMoved{x, y}});
  frame(model);  // a new panel is measured in its first frame and placed in the next
  frame(model, {gui_event::Button{x, y, PointerButton::Primary, true, {}}});
  const OverlayOutput out = frame(model, {gui_event::Button{x, y, PointerButton::Primary, false, {}}});
  ASSERT_TRUE(out.action.has_value());
  EXPECT_TRUE(std::holds_alternative<OverlayToggleFullScreen>(*out.action));
  save("overlay_bar_hover");
}

TEST_F(Overlay, DraggingTheVolumeCommitsOnceOnRelease) {
  OverlayModel model;
  model.bar_visible = true;
  model.volume = 40;
  const float y = HEIGHT - 48.0f;
  // Over the mute button the slider opens (0.15 s at 16 ms a frame); the bar grows leftwards.
  frame(model, {gui_event::PointerMoved{WIDTH - 84.0f, y}});
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(frame(model).action.has_value());
  save("overlay_volume_open");
  // Track: 96-point slider at x 760..856, the track 6 points in from each end.
  const float left = WIDTH - 24.0f - 8 - 32 - 4 - 32 - 4 - 96 + 6;
  std::vector<OverlaySetVolume> sent;
  auto step = [&](std::vector<GuiEvent> events) {
    const OverlayOutput out = frame(model, std::move(events));
    if (out.action) {
      ASSERT_TRUE(std::holds_alternative<OverlaySetVolume>(*out.action));
      sent.push_back(std::get<OverlaySetVolume>(*out.action));
      model.volume = sent.back().volume;  // as the render thread stores it
    }
  };
  step({gui_event::PointerMoved{left + 42, y}, gui_event::Button{left + 42, y, PointerButton::Primary, true, {}}});
  step({gui_event::PointerMoved{left + 84, y}});
  step({gui_event::PointerMoved{left + 200, y}});  // beyond the end: stays at 100, nothing sent
  step({gui_event::Button{left + 200, y, PointerButton::Primary, false, {}}});
  const std::vector<OverlaySetVolume> want{{50, false}, {100, false}, {100, true}};
  EXPECT_EQ(sent, want);
}

TEST_F(Overlay, AnOpeningSliderAsksForFramesUntilTheBarHasSettled) {
  // A slow machine draws 50 ms apart: the slider opens in a few large steps, and the bar, sized
  // by its contents of the frame before, needs one frame more to take its whole width. Without
  // that frame the bar stays short, its last button cut off, until the next event.
  OverlayModel model;
  model.bar_visible = true;
  frame_step_us = 50'000;
  frame(model, {gui_event::PointerMoved{WIDTH - 84.0f, HEIGHT - 48.0f}});
  for (int i = 0; i < 20 && repaint_asked; ++i) frame(model);
  ASSERT_FALSE(repaint_asked) << "the slider never finished opening";
  const std::vector<std::uint8_t> settled = pixels;
  frame(model);
  EXPECT_TRUE(pixels == settled) << "the bar changed in a frame nobody asked for";
  save("overlay_volume_open_slow");
}

// The open volume slider: a 4-point track in the track colour, the knob on it.
TEST_F(Overlay, VolumeTrackIsFourPointsHigh) {
  OverlayModel model;
  model.bar_visible = true;
  model.volume = 40;
  const float y = HEIGHT - 48.0f;
  frame(model, {gui_event::PointerMoved{WIDTH - 84.0f, y}});
  for (int i = 0; i < 12; ++i) frame(model);
  // Past the knob (at 40% of the 84-point track): only the track crosses this column.
  const auto x = static_cast<std::uint32_t>(WIDTH - 24.0f - 8 - 32 - 4 - 32 - 4 - 96 + 6 + 70);
  const auto mid = static_cast<std::uint32_t>(y);
  const int panel = at(x, mid - 10)[0];
  const int track = 109;
  ASSERT_NE(panel, track);
  // Covered rows, partly covered ones by their share of the colour.
  double rows = 0;
  for (std::uint32_t row = mid - 8; row <= mid + 8; ++row)
    rows += std::clamp(static_cast<double>(at(x, row)[0] - panel) / (track - panel), 0.0, 1.0);
  EXPECT_NEAR(rows, 4, 0.5) << "track height in pixels at 1 pixel per point";
}

}  // namespace
}  // namespace glw
