// The viewer's window as a person uses it, on a display of its own: a wrong invite code typed
// into the connect form shows the error line in the theme's red and calls no one; Esc in full
// screen only leaves full screen and a second Esc closes the viewer with code 0; dragging the
// overlay's volume slider while watching saves the volume to config.ini once, at the drag's end.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <regex>
#include <string>

#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::VIEWER_WINDOW_X;
using test::VIEWER_WINDOW_Y;

// The viewer starts slowly on a loaded machine (software OpenGL, sanitizers): generous limits.
constexpr auto START_LIMIT = 60s;
constexpr auto STEP_LIMIT = 60s;

bool under_own_xvfb(const char* suite) {
  if (std::getenv("GLW_TEST_XVFB") != nullptr) return true;
  std::printf("runs only as its own CTest entry (ctest -R %s)\n", suite);
  return false;
}

// Where pictures land for people to look at (the test's own folder is removed).
void keep(const fs::path& from, const std::string& name) {
  const char* dir = std::getenv("GLW_SNAPSHOT_DIR");
  if (dir == nullptr || !fs::exists(from)) return;
  fs::create_directories(dir);
  fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing);
}

// A click at a point of the window (window coordinates).
std::vector<std::string> click_at(int x, int y) {
  return {"mousemove", std::to_string(VIEWER_WINDOW_X + x), std::to_string(VIEWER_WINDOW_Y + y), "click", "1"};
}

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

Rgba pixel(const test::StoredPng& png, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * png.width + x) * 4;
  return {png.rgba[i], png.rgba[i + 1], png.rgba[i + 2], png.rgba[i + 3]};
}

// Pixels of text drawn in `colour` over `ground`: the glyphs' edges blend the two, so a pixel
// counts when it lies on the line between them, at least half-way to the text colour.
std::size_t text_pixels(const test::StoredPng& png, Rgba colour, Rgba ground) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    const float a = static_cast<float>(png.rgba[i] - ground.r) / static_cast<float>(colour.r - ground.r);
    if (a < 0.5f || a > 1.0f || png.rgba[i + 3] != 255) continue;
    const auto blend = [a](int from, int to) { return static_cast<float>(from) + a * static_cast<float>(to - from); };
    n += std::abs(png.rgba[i + 1] - blend(ground.g, colour.g)) <= 3 && std::abs(png.rgba[i + 2] - blend(ground.b, colour.b)) <= 3;
  }
  return n;
}

constexpr Rgba PAGE_BACKGROUND{17, 17, 17, 255};
constexpr Rgba ERROR_TEXT{252, 67, 46, 255};
constexpr Rgba CARD{34, 34, 34, 255};
// Enough pixels of the error colour for a line of text, not a stray edge.
constexpr std::size_t ERROR_LINE_PIXELS = 40;

// The connect form's fields while no error line shows (window coordinates of their middles).
constexpr int LINK_FIELD_X = 478, LINK_FIELD_Y = 214;
constexpr int CODE_FIELD_X = 478, CODE_FIELD_Y = 281;

void wrong_code_shows_the_error_and_calls_no_one(const fs::path& dir) {
  test::SilentPeer host;
  ASSERT_NE(host.port(), 0);
  test::ViewerOnXvfb viewer(dir, {"--viewer", "--windowed"}, {"GLW_SIGNAL=http://127.0.0.1:9/"});
  ASSERT_TRUE(viewer.started());
  ASSERT_TRUE(viewer.wait_for_display(START_LIMIT));
  ASSERT_TRUE(test::poll_until([&] { return viewer.snapshot().has_value(); }, START_LIMIT)) << viewer.err();
  const auto first = viewer.snapshot();
  EXPECT_EQ(text_pixels(*first, ERROR_TEXT, CARD), 0u);

  // An address with its port and a code far too short: everything but the code would do. (Few
  // keys: the GUI takes typed keys one a frame, and every page frame writes the snapshot.)
  const std::string address = "127.0.0.1:" + std::to_string(host.port());
  EXPECT_EQ(viewer.xdotool(click_at(LINK_FIELD_X, LINK_FIELD_Y)), 0);
  EXPECT_EQ(viewer.xdotool({"type", "--delay", "1", address}), 0);
  EXPECT_EQ(viewer.xdotool(click_at(CODE_FIELD_X, CODE_FIELD_Y)), 0);
  EXPECT_EQ(viewer.xdotool({"type", "--delay", "1", "abc"}), 0);
  EXPECT_EQ(viewer.xdotool({"key", "Return"}), 0);

  std::optional<test::StoredPng> shot;
  const bool shown = test::poll_until(
      [&] {
        shot = viewer.snapshot();
        return shot && text_pixels(*shot, ERROR_TEXT, CARD) >= ERROR_LINE_PIXELS;
      },
      STEP_LIMIT);
  keep(viewer.snapshot_path(), "viewer_form_wrong_code.png");
  EXPECT_TRUE(shown) << "no error line in the snapshot\n" << viewer.log();
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->width, 960u);
  EXPECT_EQ(shot->height, 540u);
  for (auto [x, y] : {std::pair{0u, 0u}, {959u, 0u}, {0u, 539u}, {959u, 539u}, {480u, 10u}})
    EXPECT_EQ(pixel(*shot, x, y), PAGE_BACKGROUND) << x << "," << y;

  // Esc in a window closes the viewer; by then a Connect would long have reached the host.
  EXPECT_EQ(viewer.xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(viewer.wait(STEP_LIMIT), 0) << viewer.err();
  const std::string log = viewer.log();
  EXPECT_NE(log.find(" INFO  render         Esc: closing\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
  EXPECT_EQ(log.find(address), std::string::npos) << log;
  EXPECT_EQ(host.received(), 0);
}

void esc_leaves_full_screen_then_closes(const fs::path& dir) {
  test::ViewerOnXvfb viewer(dir, {"--viewer", "--fullscreen"}, {"GLW_SIGNAL=http://127.0.0.1:9/"});
  ASSERT_TRUE(viewer.started());
  ASSERT_TRUE(viewer.wait_for_display(START_LIMIT));
  ASSERT_TRUE(test::poll_until([&] { return viewer.snapshot().has_value(); }, START_LIMIT)) << viewer.err();
  EXPECT_EQ(viewer.snapshot()->width, 1920u);  // the whole screen

  EXPECT_EQ(viewer.xdotool({"key", "Escape"}), 0);
  const bool windowed = test::poll_until(
      [&] {
        const auto shot = viewer.snapshot();
        return viewer.err().find(" INFO  render         windowed\n") != std::string::npos && shot && shot->width == 960 &&
               shot->height == 540;
      },
      STEP_LIMIT);
  keep(viewer.snapshot_path(), "viewer_form_after_esc.png");
  EXPECT_TRUE(windowed) << viewer.err();
  EXPECT_EQ(viewer.wait(0ms), -1) << "the first Esc must not close the viewer\n" << viewer.log();
  EXPECT_EQ(viewer.err().find("Esc: closing"), std::string::npos);

  EXPECT_EQ(viewer.xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(viewer.wait(STEP_LIMIT), 0) << viewer.err();
  const std::string log = viewer.log();
  EXPECT_NE(log.find(" INFO  render         Esc: closing\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
}

TEST(ViewerForm, AWrongCodeShowsTheErrorAndEscLeavesFullScreenBeforeClosing) {
  if (!under_own_xvfb("viewer_form")) GTEST_SKIP();
  test::TempDir form_dir, esc_dir;
  // Two viewers at once, each on its own display.
  auto form = std::async(std::launch::async, [&] { wrong_code_shows_the_error_and_calls_no_one(form_dir.path()); });
  auto esc = std::async(std::launch::async, [&] { esc_leaves_full_screen_then_closes(esc_dir.path()); });
  form.get();
  esc.get();
}


// Counts the saves of config.ini in a folder: each save renames a finished file over it.
class ConfigSaves {
 public:
  explicit ConfigSaves(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~ConfigSaves() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConfigSaves(const ConfigSaves&) = delete;
  ConfigSaves& operator=(const ConfigSaves&) = delete;
  bool watching() const { return fd_ >= 0; }
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "config.ini") ++saves_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return saves_;
  }

 private:
  int fd_;
  int saves_ = 0;
};

std::optional<int> saved_volume(const fs::path& config) {
  std::smatch m;
  const std::string text = test::read_text(config);
  if (!std::regex_search(text, m, std::regex(R"((^|\n)volume = (\d+)\n)"))) return std::nullopt;
  return std::stoi(m[2].str());
}

// The window as the screen shows it: 8-bit RGB rows of 960 pixels.
struct Rgb {
  int r, g, b;
};
Rgb rgb_at(const std::vector<std::uint8_t>& window, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * test::VIEWER_WINDOW_W + x) * 3;
  return {window[i], window[i + 1], window[i + 2]};
}
bool near(Rgb p, Rgb want, int tolerance) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance && std::abs(p.b - want.b) <= tolerance;
}

// Mute, second from the right in the control bar at the window's bottom-right corner.
constexpr int MUTE_X = 960 - 24 - 8 - 32 - 4 - 16, MUTE_Y = 540 - 24 - 8 - 16;
constexpr Rgb ACCENT{238, 184, 196};
constexpr Rgb KNOB{219, 219, 219};

// The open slider as the screen shows it: the row through the track, its left end and the
// knob's middle; nothing while the track is not drawn in full.
struct SliderSeen {
  int y = 0, left = 0, knob = 0;
};
std::optional<SliderSeen> find_slider(const std::vector<std::uint8_t>& window) {
  SliderSeen best;
  int best_count = 0;
  for (int y = test::VIEWER_WINDOW_H - 100; y < test::VIEWER_WINDOW_H; ++y) {
    int count = 0, left = -1, knob_from = -1, knob_to = -1;
    for (int x = test::VIEWER_WINDOW_W - 360; x < test::VIEWER_WINDOW_W; ++x) {
      const Rgb p = rgb_at(window, x, y);
      if (near(p, ACCENT, 0)) {
        ++count;
        if (left < 0) left = x;
      } else if (near(p, KNOB, 0) && left >= 0 && knob_from < 0) {
        knob_from = x;
      } else if (knob_from >= 0 && knob_to < 0 && !near(p, KNOB, 0)) {
        knob_to = x - 1;
      }
    }
    if (count > best_count && knob_to > knob_from) {
      best_count = count;
      best = {y, left, (knob_from + knob_to) / 2};
    }
  }
  if (best_count < 60) return std::nullopt;  // the full track is 84 points long
  return best;
}

TEST(ViewerVolume, ADragOfTheVolumeSliderSavesTheVolumeOnceAtItsEnd) {
  if (!under_own_xvfb("viewer_volume")) GTEST_SKIP();
  test::TempDir dir;
  // The host shares this test's red display, on loopback only.
  ASSERT_EQ(test::run_child("/usr/bin/xsetroot", {"-solid", "red"}).exit_code, 0);
  fs::create_directories(dir / "host");
  test::WatchedProcess host(dir / "host-err.txt", "/usr/bin/env",
                            {"LOCALAPPDATA=" + (dir / "host").string(), "GLW_SIGNAL=http://127.0.0.1:9/", GLW_PROGRAM,
                             "--bind", "127.0.0.1", "--port", "0", "--duration", "60", "--no-audio"});
  ASSERT_TRUE(host.started());
  const auto link = host.wait_line("invite link: ", STEP_LIMIT);
  ASSERT_TRUE(link.has_value()) << host.err();

  test::ViewerOnXvfb viewer(dir / "viewer", {*link, "--windowed"}, {"GLW_SIGNAL=http://127.0.0.1:9/"});
  ASSERT_TRUE(viewer.started());
  ASSERT_TRUE(viewer.wait_for_display(START_LIMIT));
  std::vector<std::uint8_t> window;
  const bool watching = test::poll_until(
      [&] {
        window = viewer.window_pixels();
        return !window.empty() && near(rgb_at(window, 240, 135), {255, 0, 0}, 8);
      },
      START_LIMIT);
  ASSERT_TRUE(watching) << viewer.err();

  // Pointing at mute shows the bar and opens the slider, full at the start (volume 100).
  ConfigSaves saves(viewer.data_dir());
  ASSERT_TRUE(saves.watching());
  EXPECT_EQ(viewer.xdotool({"mousemove", std::to_string(VIEWER_WINDOW_X + MUTE_X - 6), std::to_string(VIEWER_WINDOW_Y + MUTE_Y),
                            "mousemove", std::to_string(VIEWER_WINDOW_X + MUTE_X), std::to_string(VIEWER_WINDOW_Y + MUTE_Y)}),
            0);
  // Open means the whole track, in the same place twice running (it grows leftwards while opening).
  std::optional<SliderSeen> slider, before;
  const bool open = test::poll_until(
      [&] {
        before = slider;
        window = viewer.window_pixels();
        slider = window.empty() ? std::nullopt : find_slider(window);
        return slider && before && slider->y == before->y && slider->left == before->left &&
               slider->knob == before->knob && slider->knob - slider->left >= 80;
      },
      STEP_LIMIT);
  viewer.keep_window_picture(dir / "open.png");
  keep(dir / "open.png", "viewer_volume_slider_open.png");
  ASSERT_TRUE(open) << viewer.err();

  // Press the knob (volume 100, the track's right end) and drag it to the track's middle in
  // small steps, frame by frame.
  const int y = VIEWER_WINDOW_Y + slider->y;
  const int from = VIEWER_WINDOW_X + slider->knob;
  const int to = VIEWER_WINDOW_X + (slider->left + slider->knob) / 2;
  EXPECT_EQ(viewer.xdotool({"mousemove", std::to_string(from), std::to_string(y)}), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(viewer.xdotool({"mousedown", "1"}), 0);
  for (int x = from - 6; x >= to; x -= 6) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(viewer.xdotool({"mousemove", std::to_string(x), std::to_string(y)}), 0);
  }
  EXPECT_EQ(viewer.xdotool({"mousemove", std::to_string(to), std::to_string(y)}), 0);
  std::this_thread::sleep_for(300ms);
  viewer.keep_window_picture(dir / "drag.png");
  keep(dir / "drag.png", "viewer_volume_dragged.png");
  EXPECT_EQ(saves.count(), 0) << "saved while the knob was still held";
  EXPECT_EQ(viewer.xdotool({"mouseup", "1"}), 0);

  const fs::path config = viewer.data_dir() / "config.ini";
  EXPECT_TRUE(test::poll_until([&] { return saves.count() > 0; }, STEP_LIMIT))
      << "slider at y " << slider->y << ", left " << slider->left << ", knob " << slider->knob << "\n" << viewer.err();
  // Whatever else would come, comes with the next frames: give them time, then count.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(saves.count(), 1);
  const auto volume = saved_volume(config);
  ASSERT_TRUE(volume.has_value()) << test::read_text(config);
  // The knob went to the track's middle; where exactly it lands depends on when the GUI saw the
  // pointer on a busy machine. The point is one save, of a volume the drag made.
  EXPECT_NEAR(*volume, 50, 15);

  EXPECT_EQ(viewer.xdotool({"key", "Escape"}), 0);
  EXPECT_EQ(viewer.wait(STEP_LIMIT), 0) << viewer.err();
  EXPECT_EQ(host.interrupt_and_wait(STEP_LIMIT), 0) << host.err();
}

}  // namespace
}  // namespace glw
