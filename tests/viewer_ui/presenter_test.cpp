// Draws decoded pictures through the viewer's presenter into a real window and reads back what
// a person would see.
#include "platform/video_presenter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "media/snapshot.hpp"
#include "ui/test_window.hpp"

namespace glw {
namespace {

struct Rgb {
  // The fields are plain ints, so the differences taken by EXPECT_NEAR cannot wrap the way uint8_t
  // values would.
  int r, g, b;
};

// The width is a parameter because the tests open windows of 500, 256 and 64 pixels.
Rgb pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

// Each channel may differ by up to 8 from the wanted value.
void expect_near(Rgb got, Rgb want, const char* where) {
  EXPECT_NEAR(got.r, want.r, 8) << where;
  EXPECT_NEAR(got.g, want.g, 8) << where;
  EXPECT_NEAR(got.b, want.b, 8) << where;
}

void fill(PlaneSlot& slot, std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // The cast requires the presenter here to hand out CPU slots. prepare sets the picture size
  // within the slot, and a failed ASSERT returns only from fill.
  auto picture = static_cast<CpuPlaneSlot&>(slot).prepare(w, h);
  ASSERT_TRUE(picture.has_value());
  (*picture)->fill(y, u, v);
}

class Presenter : public testing::Test {
 protected:
  void open(std::uint32_t w, std::uint32_t h) {
    std::string why;
    window = test::open_test_window(w, h, why);
    // A skip here returns only from open, so each test checks presenter and returns when it is
    // null.
    if (!window) GTEST_SKIP() << "no display: " << why;
    auto made = create_video_presenter(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    presenter = std::move(*made);
  }
  void TearDown() override {
    presenter.reset();
    window.reset();
  }
  std::vector<std::uint8_t> pixels() {
    auto p = presenter->read_pixels();
    EXPECT_TRUE(p.has_value());
    // When the read fails the EXPECT records it, and callers get an empty vector.
    return p ? *p : std::vector<std::uint8_t>{};
  }
  void snapshot(const char* name, const std::vector<std::uint8_t>& rgba) {
    if (!snapshot_dir()) return;
    std::filesystem::create_directories(*snapshot_dir());
    // The snapshot takes the presenter's own width and height, so it matches whichever window size
    // open used.
    ASSERT_TRUE(write_snapshot(*snapshot_dir() / name, presenter->width(), presenter->height(), rgba).has_value());
  }

  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<VideoPresenter> presenter;
};

TEST_F(Presenter, RedPictureLetterboxedWithBlackBars) {
  open(500, 500);
  if (!presenter) return;
  // The planes are 1088 rows tall, but the picture drawn is 1080, so the draw uses the picture's
  // size and not the slot's.
  auto set = presenter->create_plane_slots(1920, 1088, 3);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  ASSERT_EQ((*set)->slots.size(), 3u);
  fill(*(*set)->slots[1], 1920, 1080, 63, 102, 240);  // Rec. 709 limited-range red
  ASSERT_TRUE(presenter->draw_video(1, 1920, 1080).has_value());
  const auto rgba = pixels();
  snapshot("presenter_red.png", rgba);
  // 1920x1080 in 500x500: 500x281.25 at y 109.375.
  struct Probe {
    std::uint32_t x, y;
    Rgb want;
    const char* where;
  };
  // y 112 lies just below the picture's top at 109.375 and y 387 just above its bottom at 390.625.
  // y 100 and 400 fall in the bars.
  const Probe probes[] = {
      {250, 250, {255, 0, 0}, "centre"},     {2, 112, {255, 0, 0}, "top-left inside"},
      {497, 387, {255, 0, 0}, "bottom-right inside"}, {250, 100, {0, 0, 0}, "bar above"},
      {250, 400, {0, 0, 0}, "bar below"},    {0, 0, {0, 0, 0}, "corner"},
  };
  for (const auto& p : probes) expect_near(pixel_at(rgba, presenter->width(), p.x, p.y), p.want, p.where);
  ASSERT_TRUE(presenter->present().has_value());
}

TEST_F(Presenter, SmallerPictureNeverSamplesThePlanesBorder) {
  open(256, 256);
  if (!presenter) return;
  auto set = presenter->create_plane_slots(64, 64, 3);
  ASSERT_TRUE(set.has_value());
  PlaneSlot& slot = *(*set)->slots[0];
  // The later 32x32 picture reuses this slot, so green texels remain outside it.
  fill(slot, 64, 64, 173, 42, 26);  // green over the whole planes first
  ASSERT_TRUE(presenter->draw_video(0, 64, 64).has_value());
  fill(slot, 32, 32, 63, 102, 240);
  // Every probed pixel, corners included, must be red, so scaling the 32x32 picture up must not
  // blend in green texels beyond its edge.
  ASSERT_TRUE(presenter->draw_video(0, 32, 32).has_value());
  const auto rgba = pixels();
  for (std::uint32_t y : {0u, 128u, 255u}) {
    for (std::uint32_t x : {0u, 128u, 255u}) expect_near(pixel_at(rgba, 256, x, y), {255, 0, 0}, "edge");
  }
}

TEST_F(Presenter, TopRowsStayOnTop) {
  open(64, 64);
  if (!presenter) return;
  auto set = presenter->create_plane_slots(64, 64, 3);
  ASSERT_TRUE(set.has_value());
  auto picture = static_cast<CpuPlaneSlot&>(*(*set)->slots[2]).prepare(64, 64);
  ASSERT_TRUE(picture.has_value());
  Nv12Picture& p = **picture;
  p.fill(173, 42, 26);  // green
  // The 16 red luma rows take 64*16 bytes. Chroma is half height, so its first 8 rows cover them.
  std::fill_n(p.luma.begin(), 64 * 16, std::uint8_t{63});  // the top 16 rows red
  // Chroma bytes are interleaved U,V pairs, so the loop steps by 2 and writes U at i and V at i+1.
  for (std::size_t i = 0; i < p.chroma_stride() * 8; i += 2) {
    p.chroma[i] = 102;
    p.chroma[i + 1] = 240;
  }
  ASSERT_TRUE(presenter->draw_video(2, 64, 64).has_value());
  const auto rgba = pixels();
  expect_near(pixel_at(rgba, 64, 32, 4), {255, 0, 0}, "top");
  // Red at y 4 and green at y 60 show the picture is not drawn upside down.
  expect_near(pixel_at(rgba, 64, 32, 60), {0, 255, 0}, "bottom");
}

TEST_F(Presenter, NothingDrawnWithoutASlot) {
  open(64, 64);
  if (!presenter) return;
  ASSERT_TRUE(presenter->begin_frame({0.2f, 0.4f, 0.6f, 1}).has_value());
  EXPECT_TRUE(presenter->draw_video(0, 64, 64).has_value());  // no set yet
  auto set = presenter->create_plane_slots(64, 64, 3);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(presenter->draw_video(3, 64, 64).has_value());  // outside the set
  const auto rgba = pixels();
  // The clear colour 0.2, 0.4, 0.6 reads back as 51, 102, 153. Both draw_video calls succeeded but
  // changed no pixel.
  expect_near(pixel_at(rgba, 64, 32, 32), {51, 102, 153}, "kept");
}

TEST_F(Presenter, ReportsWhetherPresentsMayTear) {
  open(64, 64);
  if (!presenter) return;
  // Xvfb's GLX takes or refuses an immediate swap interval; either answer is a bool the render
  // thread logs from, and the composition mode is not available on this backend.
  EXPECT_EQ(presenter->composition_mode(), 4);
  // The answer is recorded as a test property in place of being asserted, since either value
  // passes.
  RecordProperty("tearing", presenter->tearing() ? "yes" : "no");
}

}  // namespace
}  // namespace glw
