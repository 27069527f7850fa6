// The viewer's window sized past what the graphics can draw, as a window manager or a script
// may size it (X allows 32767 pixels a side): the real viewer, on its connect page or watching
// a small red share, sets the window back to the largest size it can draw and goes on drawing
// at that size. Its X display is one of the test's own (1920x1080, the window the centred
// 960x540); the host shares this entry's small display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/private_xvfb.hpp"
#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Software OpenGL under the sanitizers starts slowly on a loaded machine, and its first frame
// at the largest size it can draw (a gigabyte of back buffer) takes seconds to tens of seconds.
constexpr auto START_LIMIT = 60s;
constexpr auto BIG_FRAME_LIMIT = 120s;

constexpr int SCREEN_W = 1920, SCREEN_H = 1080;
constexpr int PAST_LIMIT = 32767;  // the largest side X allows

enum class Shown { Page, Watch };

struct Case {
  const char* name;
  Shown shown;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The private display's screen as RGB rows; empty when it could not be taken.
std::vector<std::uint8_t> screen(const test::PrivateXvfb& x, const fs::path& raw) {
  if (x.run("/usr/bin/import", {"-window", "root", "-depth", "8", "rgb:" + raw.string()}).exit_code != 0) return {};
  const std::string bytes = test::read_text(raw);
  if (bytes.size() != std::size_t{SCREEN_W} * SCREEN_H * 3) return {};
  return {bytes.begin(), bytes.end()};
}

Rgb at(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * SCREEN_W + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool red(Rgb p) { return p.r > 240 && p.g < 16 && p.b < 16; }
// The pages' background.
bool page_background(Rgb p) { return p.r == 17 && p.g == 17 && p.b == 17; }

struct Size {
  int width = -1, height = -1;
};

Size window_size(const test::PrivateXvfb& x, const std::string& window) {
  const test::ChildResult r = x.run("/usr/bin/xwininfo", {"-id", window});
  std::smatch w, h;
  if (!std::regex_search(r.out, w, std::regex(R"(Width:\s+(\d+))")) ||
      !std::regex_search(r.out, h, std::regex(R"(Height:\s+(\d+))")))
    return {};
  return {std::stoi(w[1]), std::stoi(h[1])};
}

// The size the viewer's log says it set the window back to.
std::optional<Size> set_back_to(const std::string& log) {
  std::smatch m;
  if (!std::regex_search(log, m, std::regex(R"(is larger than the graphics can draw; set back to (\d+)x(\d+))")))
    return std::nullopt;
  return Size{std::stoi(m[1]), std::stoi(m[2])};
}

void keep(const test::PrivateXvfb& x, const std::string& name) {
  const char* dir = std::getenv("GLW_SNAPSHOT_DIR");
  if (dir == nullptr) return;
  fs::create_directories(dir);
  x.run("/usr/bin/import", {"-window", "root", (fs::path(dir) / name).string()});
}

std::string ended(test::WatchedProcess& viewer) {
  const auto code = viewer.exit_code();
  return code ? "the viewer ended with " + std::to_string(*code) + "\n" + viewer.err() : std::string();
}

class ViewerWindowLimit : public ::testing::TestWithParam<Case> {};

TEST_P(ViewerWindowLimit, APastLimitSizeIsSetBackAndTheViewerGoesOn) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only as its own CTest entry (ctest -R viewer_window_limit)";
  const Shown shown = GetParam().shown;
  test::PrivateXvfb x(std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  test::TempDir dir;
  const fs::path raw = dir / "screen.rgb";

  // The host shares this entry's display, painted red, on loopback only.
  std::optional<test::WatchedProcess> host;
  std::vector<std::string> viewer_args = x.program_env(dir / "viewer");
  viewer_args.push_back(GLW_PROGRAM);
  if (shown == Shown::Watch) {
    ASSERT_EQ(test::run_child("/usr/bin/xsetroot", {"-solid", "red"}).exit_code, 0);
    fs::create_directories(dir / "host");
    host.emplace(dir / "host-err.txt", "/usr/bin/env",
                 std::vector<std::string>{"LOCALAPPDATA=" + (dir / "host").string(),
                                          "XDG_DATA_HOME=" + (dir / "host" / "xdg").string(),
                                          "GLW_SIGNAL=http://127.0.0.1:9/", GLW_PROGRAM, "--bind", "127.0.0.1", "--port",
                                          "0", "--duration", "200", "--no-audio", "--fps", "5"});
    ASSERT_TRUE(host->started());
    const auto link = host->wait_line("invite link: ", START_LIMIT);
    ASSERT_TRUE(link.has_value()) << host->err();
    viewer_args.insert(viewer_args.end(), {*link, "--windowed"});
  } else {
    viewer_args.push_back("--viewer");
  }
  test::WatchedProcess viewer(dir / "viewer-err.txt", "/usr/bin/env", viewer_args);
  ASSERT_TRUE(viewer.started());

  // Up: the window's corner shows its page, or a quarter into it the share's red.
  const auto up = [&] {
    const auto rgb = screen(x, raw);
    if (rgb.empty()) return false;
    if (shown == Shown::Page) return page_background(at(rgb, test::VIEWER_WINDOW_X + 5, test::VIEWER_WINDOW_Y + 5));
    return red(at(rgb, test::VIEWER_WINDOW_X + test::VIEWER_WINDOW_W / 4, test::VIEWER_WINDOW_Y + test::VIEWER_WINDOW_H / 4));
  };
  ASSERT_TRUE(test::poll_until(up, START_LIMIT)) << "the viewer showed nothing\n" << ended(viewer) << viewer.err();
  std::string window;
  ASSERT_TRUE(test::poll_until(
      [&] {
        window = x.run("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(viewer.pid())}).out;
        window = window.substr(0, window.find('\n'));
        return !window.empty();
      },
      START_LIMIT))
      << "no window of the viewer";

  const std::string past = std::to_string(PAST_LIMIT);
  ASSERT_EQ(x.run("/usr/bin/xdotool", {"windowsize", window, past, past}).exit_code, 0);

  // Set back to what the graphics can draw, as the log says, and the viewer still runs.
  std::optional<Size> logged;
  Size now;
  const bool set_back = test::poll_until(
      [&] {
        if (viewer.exit_code()) return true;
        logged = set_back_to(viewer.err());
        now = window_size(x, window);
        return logged && now.width == logged->width && now.height == logged->height;
      },
      BIG_FRAME_LIMIT);
  ASSERT_FALSE(viewer.exit_code().has_value()) << ended(viewer);
  ASSERT_TRUE(set_back) << "window " << now.width << "x" << now.height << ", not set back\n" << viewer.err();
  EXPECT_GT(logged->width, test::VIEWER_WINDOW_W);
  EXPECT_LT(logged->width, PAST_LIMIT);
  EXPECT_GT(logged->height, test::VIEWER_WINDOW_H);
  EXPECT_LT(logged->height, PAST_LIMIT);

  // Drawn at that size: the window's middle brought onto the screen shows the page's
  // background around its card's edge, or the share's red (the picture fills the window's width,
  // and its middle rows).
  const int left = SCREEN_W / 2 - logged->width / 2, top = SCREEN_H / 2 - logged->height / 2;
  const int shift = shown == Shown::Page ? logged->height / 4 : 0;  // above the page's card
  ASSERT_EQ(x.run("/usr/bin/xdotool", {"windowmove", "--", window, std::to_string(left), std::to_string(top + shift)})
                .exit_code,
            0);
  const auto drawn = [&] {
    const auto rgb = screen(x, raw);
    if (rgb.empty()) return false;
    for (const auto& [px, py] : {std::pair{200, 200}, std::pair{SCREEN_W - 200, 200}, std::pair{200, SCREEN_H - 200},
                                  std::pair{SCREEN_W - 200, SCREEN_H - 200}}) {
      const Rgb p = at(rgb, px, py);
      if (shown == Shown::Watch ? !red(p) : !page_background(p)) return false;
    }
    return true;
  };
  const bool drew = test::poll_until(drawn, BIG_FRAME_LIMIT);
  keep(x, std::string("viewer_window_limit_") + GetParam().name + ".png");
  ASSERT_FALSE(viewer.exit_code().has_value()) << ended(viewer);
  EXPECT_TRUE(drew) << "nothing drawn at " << logged->width << "x" << logged->height << "\n" << viewer.err();

  // And it ends as it should.
  EXPECT_EQ(viewer.interrupt_and_wait(test::HANG_GUARD), 0) << viewer.err();
  const std::string log = test::log_of(dir / "viewer" / "appdata");
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
  if (host) {
    EXPECT_EQ(host->interrupt_and_wait(test::HANG_GUARD), 0) << host->err();
  }
}

INSTANTIATE_TEST_SUITE_P(Shown, ViewerWindowLimit,
                         ::testing::Values(Case{"Page", Shown::Page}, Case{"Watch", Shown::Watch}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
