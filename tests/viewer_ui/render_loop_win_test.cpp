// The render loop's watching frames on Win32 + Direct3D 11: the overlay paints over the video
// without a page frame of its own, so it must follow the presenter's back buffer through a
// resize (the full-screen button, F11, or the user dragging the frame while the bar shows).
// And its pages in a real program window: a restore from minimised keeps what was typed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "media/snapshot.hpp"
#include "platform/win/com_ref.hpp"
#include "platform/win/d3d_plane_slot.hpp"
#include "support/fake_clock.hpp"
#include "ui/test_window.hpp"
#include "viewer/app_render_window.hpp"
#include "viewer/render_loop.hpp"

#include "d3d_plane_fill.hpp"

namespace glw {
namespace {

constexpr std::uint32_t WIDTH = 480, HEIGHT = 270;
constexpr std::uint32_t RESIZED_WIDTH = 640, RESIZED_HEIGHT = 360;
constexpr std::uint32_t PICTURE_WIDTH = 64, PICTURE_HEIGHT = 36;

// The window's message side stands in; drawing goes to a real window.
class FakeRenderWindow final : public RenderWindow {
 public:
  RenderWindowRequests requests;
  std::optional<std::vector<GuiEvent>> input = std::vector<GuiEvent>{};

  RenderWindowRequests take_requests() override { return std::exchange(requests, {}); }
  bool windowed() const override { return true; }
  void set_full_screen(bool) override {}
  float pixels_per_point() const override { return 1; }
  std::optional<std::vector<GuiEvent>> take_input() override {
    if (!input) return std::nullopt;
    return std::exchange(*input, {});
  }
  void set_cursor(CursorKind) override {}
  std::expected<void, WindowsError> set_clipboard_text(const std::string&) override { return {}; }
  bool wait(std::uint32_t, AutoResetEvent& first, AutoResetEvent*) override { return first.try_take(); }
};

// The real presenter, with what each present shows kept as a snapshot: a flip-model back
// buffer is undefined once presented.
class SnapshotAtPresent final : public VideoPresenter {
 public:
  explicit SnapshotAtPresent(VideoPresenter& inner) : inner_(inner) {}
  std::vector<std::uint8_t> shown;
  std::uint32_t shown_width = 0, shown_height = 0;

  std::expected<void, DeviceError> resize(std::uint32_t w, std::uint32_t h) override { return inner_.resize(w, h); }
  std::expected<void, DeviceError> begin_frame(std::array<float, 4> clear) override { return inner_.begin_frame(clear); }
  GuiPainter& painter() override { return inner_.painter(); }
  std::expected<void, DeviceError> present() override {
    auto pixels = inner_.read_pixels();
    if (!pixels) return std::unexpected(pixels.error());
    shown = std::move(*pixels);
    shown_width = inner_.width();
    shown_height = inner_.height();
    return inner_.present();
  }
  std::expected<std::vector<std::uint8_t>, DeviceError> read_pixels() override { return inner_.read_pixels(); }
  std::uint32_t width() const override { return inner_.width(); }
  std::uint32_t height() const override { return inner_.height(); }
  std::expected<std::shared_ptr<PlaneSlotSet>, DeviceError> create_plane_slots(std::uint32_t w, std::uint32_t h,
                                                                               std::uint32_t count) override {
    return inner_.create_plane_slots(w, h, count);
  }
  std::expected<void, DeviceError> draw_video(std::uint8_t slot, std::uint32_t w, std::uint32_t h) override {
    return inner_.draw_video(slot, w, h);
  }
  std::uint8_t composition_mode() override { return inner_.composition_mode(); }
  bool tearing() const override { return inner_.tearing(); }
  void wait_for_frame_slot(std::uint32_t timeout_ms) override { inner_.wait_for_frame_slot(timeout_ms); }

  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * shown_width + x) * 4;
    return {shown[i], shown[i + 1], shown[i + 2]};
  }

 private:
  VideoPresenter& inner_;
};

bool is_red(std::array<int, 3> p) { return p[0] > 240 && p[1] < 16 && p[2] < 16; }
// The bar's panel (31, 31, 31 at 235/255) over the red picture.
bool is_bar_panel(std::array<int, 3> p) {
  return p[0] >= 40 && p[0] <= 56 && p[1] >= 20 && p[1] <= 36 && p[2] >= 20 && p[2] <= 36;
}

void keep(const SnapshotAtPresent& shot, const char* name) {
  const auto dir = snapshot_dir();
  if (!dir) return;
  std::filesystem::create_directories(*dir);
  (void)write_snapshot(*dir / name, shot.shown_width, shot.shown_height, shot.shown);
}

TEST(RenderLoopWin, WatchResizedWithTheBarShownStillDrawsTheBar) {
  for (const bool page_first : {true, false}) {
    SCOPED_TRACE(page_first ? "the connect form drawn before the watch" : "a watch from the first turn");
    std::string why;
    auto window = test::open_test_window(WIDTH, HEIGHT, why);
    if (!window) GTEST_SKIP() << "no display: " << why;
    auto made = create_video_presenter(window->native());
    ASSERT_TRUE(made.has_value()) << made.error().text();
    SnapshotAtPresent presenter(**made);
    test::FakeClock clock;
    std::unique_ptr<WindowUi> ui = create_window_ui(true, clock);
    FakeRenderWindow fake;
    std::atomic<std::uint8_t> process_stop{0};
    auto shared = new_viewer_shared(false, 80, &process_stop, StatusConnectForm{});
    RenderLoop loop(RenderLoopParts{fake, presenter, *ui, *shared, clock, SettingsAccess{}, std::nullopt});

    if (page_first) {
      EXPECT_FALSE(loop.turn().has_value());
      ASSERT_EQ(presenter.shown_width, WIDTH);
    }
    auto stream = new_stream_shared(shared->mute, shared->volume);
    set_status(*shared, StatusWatching{stream});
    auto reply = post_plane_request(*shared, PICTURE_WIDTH, PICTURE_HEIGHT);
    EXPECT_FALSE(loop.turn().has_value());
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto planes = reply.get();
    ASSERT_TRUE(planes.has_value());
    test::fill_plane_slot(static_cast<const D3dPlaneSlot&>(*(*planes)->slots[0]), 63, 102, 240);
    publish_plane_slot(*stream, 0, 1, PICTURE_WIDTH, PICTURE_HEIGHT);
    stream->frame_ready.set();

    // The pointer moves over the picture, away from the bar: the bar comes up. A new panel is
    // measured in its first frame and placed in the next.
    const auto pointer_moves = [&](std::uint32_t w, std::uint32_t h) {
      fake.input = std::vector<GuiEvent>{gui_event::PointerMoved{w / 4.0f, h / 2.0f}};
      EXPECT_FALSE(loop.turn().has_value());
    };
    pointer_moves(WIDTH, HEIGHT);
    pointer_moves(WIDTH, HEIGHT);
    ASSERT_EQ(presenter.shown_width, WIDTH);
    EXPECT_TRUE(is_red(presenter.at(WIDTH / 2, HEIGHT / 2)));
    // The panel's right margin beside the last button: 24 + 4 points in, 48 up.
    EXPECT_TRUE(is_bar_panel(presenter.at(WIDTH - 28, HEIGHT - 48)));

    // The window grows (as it does for the full-screen button or F11) with the bar up.
    ASSERT_TRUE(SetWindowPos(static_cast<HWND>(window->native().handle), nullptr, 0, 0, RESIZED_WIDTH, RESIZED_HEIGHT,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    window->pump();
    fake.requests.resized = std::pair{RESIZED_WIDTH, RESIZED_HEIGHT};
    fake.input = std::vector<GuiEvent>{gui_event::PointerMoved{RESIZED_WIDTH / 4.0f, RESIZED_HEIGHT / 2.0f}};
    EXPECT_FALSE(loop.turn().has_value());
    keep(presenter, page_first ? "render_loop_win_resized_after_page.png" : "render_loop_win_resized.png");
    ASSERT_EQ(presenter.shown_width, RESIZED_WIDTH);
    ASSERT_EQ(presenter.shown_height, RESIZED_HEIGHT);
    EXPECT_TRUE(is_red(presenter.at(RESIZED_WIDTH / 2, RESIZED_HEIGHT / 2)));
    const auto bar = presenter.at(RESIZED_WIDTH - 28, RESIZED_HEIGHT - 48);
    EXPECT_TRUE(is_bar_panel(bar)) << "at the bar: " << bar[0] << ", " << bar[1] << ", " << bar[2];
  }
}

// The program window's own requests, with the resizes they carried kept.
class RecordingWindow final : public RenderWindow {
 public:
  explicit RecordingWindow(AppRenderWindow& inner) : inner_(inner) {}
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;

  RenderWindowRequests take_requests() override {
    RenderWindowRequests r = inner_.take_requests();
    if (r.resized) resizes.push_back(*r.resized);
    return r;
  }
  bool windowed() const override { return inner_.windowed(); }
  void set_full_screen(bool on) override { inner_.set_full_screen(on); }
  float pixels_per_point() const override { return inner_.pixels_per_point(); }
  std::optional<std::vector<GuiEvent>> take_input() override { return inner_.take_input(); }
  void set_cursor(CursorKind cursor) override { inner_.set_cursor(cursor); }
  std::expected<void, WindowsError> set_clipboard_text(const std::string& text) override {
    return inner_.set_clipboard_text(text);
  }
  bool wait(std::uint32_t timeout_ms, AutoResetEvent& first, AutoResetEvent* second) override {
    return inner_.wait(timeout_ms, first, second);
  }

 private:
  AppRenderWindow& inner_;
};

// Windows sends a restored window its old size again: the connect form keeps the typed link
// and code, as it does for every other repaint.
TEST(RenderLoopWin, ARestoreFromMinimisedKeepsTheTypedLink) {
  WindowPlacement placement;
  placement.kind = WindowKind::Resizable;
  placement.rect = {0, 0, static_cast<std::int32_t>(2 * WIDTH), static_cast<std::int32_t>(2 * HEIGHT)};
  auto app = create_app_window(placement, "glintway test", true);
  if (!app) GTEST_SKIP() << "no window: " << app.error().text();
  const HWND hwnd = static_cast<HWND>((*app)->native().handle);
  AppRenderWindow window(std::move(*app));
  RecordingWindow recording(window);
  auto presenter = create_video_presenter(window.window().native());
  ASSERT_TRUE(presenter.has_value()) << presenter.error().text();
  test::FakeClock clock;
  std::unique_ptr<WindowUi> ui = create_window_ui(true, clock);
  std::atomic<std::uint8_t> process_stop{0};
  ShareToken token;
  token.bytes.fill(0x5A);
  const Invite target = Invite::room(token);
  auto shared = new_viewer_shared(false, 80, &process_stop, StatusConnectForm{target});
  RenderLoop loop(RenderLoopParts{recording, **presenter, *ui, *shared, clock, SettingsAccess{}, std::nullopt});
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(loop.turn().has_value());
  ASSERT_EQ(loop.form().link_text, format_invite(target));
  const std::pair size{(*presenter)->width(), (*presenter)->height()};
  ASSERT_NE(size.first, 0u);

  loop.form_edits().link_text = "glw://127.0.0.1:47001/other";
  loop.form_edits().code_text = "0123";
  recording.resizes.clear();
  ShowWindow(hwnd, SW_MINIMIZE);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(loop.turn().has_value());
  ShowWindow(hwnd, SW_RESTORE);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(loop.turn().has_value());
  EXPECT_NE(std::find(recording.resizes.begin(), recording.resizes.end(), size), recording.resizes.end())
      << "the restore brought no resize of the old size";
  EXPECT_EQ(loop.form().link_text, "glw://127.0.0.1:47001/other");
  EXPECT_EQ(loop.form().code_text, "0123");
}

}  // namespace
}  // namespace glw
