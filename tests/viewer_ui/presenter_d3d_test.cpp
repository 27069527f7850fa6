// The Windows presenter draws a red NV12 picture written into its plane textures, letterboxed.
#include <d3d11.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/video_presenter.hpp"
#include "platform/win/d3d_plane_slot.hpp"
#include "ui/test_window.hpp"

#include "d3d_plane_fill.hpp"

namespace glw {
namespace {

TEST(D3dPresenter, RedPictureLetterboxedWithBlackBars) {
  std::string why;
  auto window = test::open_test_window(500, 500, why);
  if (!window) GTEST_SKIP() << "no display: " << why;
  auto presenter = create_video_presenter(window->native());
  ASSERT_TRUE(presenter.has_value()) << presenter.error().text();
  auto set = (*presenter)->create_plane_slots(1920, 1080, 3);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  test::fill_plane_slot(static_cast<const D3dPlaneSlot&>(*(*set)->slots[1]), 63, 102, 240);
  ASSERT_TRUE((*presenter)->draw_video(1, 1920, 1080).has_value());
  ASSERT_TRUE((*presenter)->draw_video(3, 1920, 1080).has_value());  // outside the set: nothing
  auto pixels = (*presenter)->read_pixels();
  ASSERT_TRUE(pixels.has_value());
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * 500 + x) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  for (auto [x, y] : {std::pair{250u, 250u}, {2u, 112u}, {497u, 387u}}) {
    EXPECT_NEAR(at(x, y)[0], 255, 8);
    EXPECT_NEAR(at(x, y)[1], 0, 8);
    EXPECT_NEAR(at(x, y)[2], 0, 8);
  }
  for (auto [x, y] : {std::pair{250u, 100u}, {250u, 400u}}) EXPECT_EQ(at(x, y), (std::array<int, 3>{0, 0, 0}));
  EXPECT_TRUE((*presenter)->present().has_value());
}

// A presenter on a 500x500 window with a red 64x64 picture in plane slot 0; no set when there
// is no display (the test is skipped) or something failed.
struct RedSquare {
  std::unique_ptr<test::TestWindow> window;
  std::unique_ptr<VideoPresenter> presenter;
  std::shared_ptr<PlaneSlotSet> set;
};

void open_red_square(RedSquare& out) {
  std::string why;
  out.window = test::open_test_window(500, 500, why);
  if (!out.window) GTEST_SKIP() << "no display: " << why;
  auto made = create_video_presenter(out.window->native());
  ASSERT_TRUE(made.has_value()) << made.error().text();
  out.presenter = std::move(*made);
  auto set = out.presenter->create_plane_slots(64, 64, 3);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  test::fill_plane_slot(static_cast<const D3dPlaneSlot&>(*(*set)->slots[0]), 63, 102, 240);
  out.set = *set;
}

// The overlay of a watch paints over the video without a page frame of its own: it must land in
// the presenter's current back buffer, whether or not a page frame ran before, and after a
// resize not in the view the resize released.
TEST(D3dPresenter, OverlayDrawnOverVideoAfterResize) {
  for (const bool page_first : {false, true}) {
    SCOPED_TRACE(page_first ? "a page frame before the watch" : "no page frame before the watch");
    RedSquare red;
    open_red_square(red);
    if (!red.set) return;
    VideoPresenter& presenter = *red.presenter;
    if (page_first) {
      ASSERT_TRUE(presenter.begin_frame({0, 0, 0, 1}).has_value());
      ASSERT_TRUE(presenter.present().has_value());
    }

    ASSERT_TRUE(presenter.resize(400, 300).has_value());
    ASSERT_TRUE(presenter.draw_video(0, 64, 64).has_value());
    // A white 1x1 texture over a quad covering the left half: what the overlay's bar would be.
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    const GuiTextureUpload upload{7, true, 0, 0, 1, 1, white};
    const std::array<GuiVertex, 4> quad{GuiVertex{0, 0, 0, 0, 0xFFFFFFFF}, GuiVertex{200, 0, 1, 0, 0xFFFFFFFF},
                                        GuiVertex{200, 300, 1, 1, 0xFFFFFFFF}, GuiVertex{0, 300, 0, 1, 0xFFFFFFFF}};
    const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    const GuiDrawCall draw{7, 0, 0, 400, 300, 0, 6, 0};
    GuiPaintBatch batch;
    batch.width = 400;
    batch.height = 300;
    batch.screen_width = 400;
    batch.screen_height = 300;
    batch.uploads = std::span(&upload, 1);
    batch.vertices = quad;
    batch.indices = indices;
    batch.draws = std::span(&draw, 1);
    ASSERT_TRUE(presenter.painter().paint(batch).has_value());

    auto pixels = presenter.read_pixels();
    ASSERT_TRUE(pixels.has_value());
    ASSERT_EQ(pixels->size(), std::size_t{400} * 300 * 4);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::size_t i = (std::size_t{y} * 400 + x) * 4;
      return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
    };
    EXPECT_EQ(at(100, 150), (std::array<int, 3>{255, 255, 255}));  // the overlay
    EXPECT_NEAR(at(300, 150)[0], 255, 8);                             // the red picture beside it
    EXPECT_NEAR(at(300, 150)[1], 0, 8);
    EXPECT_TRUE(presenter.present().has_value());
  }
}

// A window past the buffers' limit (16384 a side, as a desktop of several monitors side by side
// allows): the viewer's buffers are held to the limit and the picture is still drawn and shown.
TEST(D3dPresenter, ResizePastTheBufferLimitIsHeldToItAndTheWatchGoesOn) {
  RedSquare red;
  open_red_square(red);
  if (!red.set) return;
  VideoPresenter& presenter = *red.presenter;
  struct Case {
    std::uint32_t width, height, held_width, held_height;
  };
  for (const Case c : {Case{20000, 64, 16384, 64}, Case{64, 32767, 64, 16384}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const auto resized = presenter.resize(c.width, c.height);
    ASSERT_TRUE(resized.has_value()) << resized.error().text();
    EXPECT_EQ(presenter.width(), c.held_width);
    EXPECT_EQ(presenter.height(), c.held_height);
    ASSERT_TRUE(presenter.draw_video(0, 64, 64).has_value());
    auto pixels = presenter.read_pixels();
    ASSERT_TRUE(pixels.has_value());
    ASSERT_EQ(pixels->size(), std::size_t{c.held_width} * c.held_height * 4);
    // The square picture fills the short side, in the middle of the long one.
    const std::size_t middle = (std::size_t{c.held_height / 2} * c.held_width + c.held_width / 2) * 4;
    EXPECT_NEAR((*pixels)[middle], 255, 8);
    EXPECT_NEAR((*pixels)[middle + 1], 0, 8);
    EXPECT_TRUE(presenter.present().has_value());
  }
}

}  // namespace
}  // namespace glw
