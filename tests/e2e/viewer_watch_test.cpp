// The whole road as a new user takes it: the real program shares a red Xvfb display, and the
// real viewer, on an Xvfb display of its own, joins by the direct link the host printed, or by
// the room's link through the loopback rendezvous service and coturn for STUN. A
// screenshot of the viewer's display must show the host's red inside the picture; the viewer
// ends by --duration with code 0 and "done", and its log names the join.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net_servers.hpp"
#include "proto/invite.hpp"
#include "proto/token_text.hpp"
#include "support/child_process.hpp"
#include "e2e/watched_process.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The viewer's screen; its window is the centred half of it, 960x540 at (480, 270).
constexpr int SCREEN_W = 1920, SCREEN_H = 1080;
constexpr int WINDOW_X = 480, WINDOW_Y = 270, WINDOW_W = 960, WINDOW_H = 540;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The screenshot as raw RGB, 8 bits a channel.
std::vector<std::uint8_t> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Rgb at(const std::vector<std::uint8_t>& rgb, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * SCREEN_W + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Where the screenshot lands for people to look at (the test's own folder is removed).
fs::path kept_screenshot(const std::string& road) {
  if (const char* dir = std::getenv("GLW_SNAPSHOT_DIR")) {
    fs::create_directories(dir);
    return fs::path(dir) / ("viewer_watching_red_" + road + ".png");
  }
  return {};
}

// How the viewer finds the host: the direct link the host prints, or the room's link through
// the loopback rendezvous service.
enum class Road { Direct, Room };

void watch_red_screen(Road road) {
  test::TempDir dir;
  test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
  ASSERT_EQ(test::run_child("/usr/bin/xsetroot", {"-solid", "red"}).exit_code, 0);

  fs::create_directories(dir / "host");
  test::set_env("LOCALAPPDATA", (dir / "host").string());
  std::vector<std::string> host_args{"--port", "0", "--duration", "40", "--no-audio"};
  if (road == Road::Direct) {
    test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");  // nothing answers there
    host_args.insert(host_args.begin(), {"--bind", "127.0.0.1"});
  } else {
    test::set_env("GLW_SIGNAL", test::NetServers::get().rendezvous_url() + "/");
  }
  test::WatchedProcess host(dir / "host-err.txt", GLW_PROGRAM, host_args);
  ASSERT_TRUE(host.started());
  auto link = host.wait_line("invite link: ", 10s);
  ASSERT_TRUE(link.has_value()) << host.err();
  if (road == Road::Room) {
    const auto invite = parse_invite(*link);
    ASSERT_TRUE(invite && !invite->direct) << *link;
    link = "glw://join/" + token_to_hex(invite->token);  // as a browser hands the link over
  }

  // The viewer on a display of its own, which it names first so that its screen can be taken.
  fs::create_directories(dir / "viewer");
  test::set_env("LOCALAPPDATA", (dir / "viewer").string());
  test::set_env("LIBGL_ALWAYS_SOFTWARE", "1");
  const fs::path display_file = dir / "display.txt";
  const std::string script = "echo \"$DISPLAY $XAUTHORITY\" > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"; exec \"$0\" \"$1\" --duration 20";
  test::WatchedProcess viewer(dir / "viewer-err.txt", "/usr/bin/xvfb-run",
                 {"-a", "-s", "-screen 0 1920x1080x24 -noreset", "/bin/sh", "-c", script, GLW_PROGRAM, *link, display_file.string()});
  ASSERT_TRUE(viewer.started());
  std::string display, xauthority;
  for (int i = 0; i < 500 && display.empty(); ++i) {
    std::istringstream(test::read_text(display_file)) >> display >> xauthority;
    if (display.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(display.empty());

  // Screenshots until the picture is there (the viewer's start takes seconds on a loaded machine).
  const fs::path shot = dir / "viewer.png";
  const fs::path raw = dir / "viewer.rgb";
  std::vector<std::uint8_t> rgb;
  auto red = [](Rgb p) { return p.r > 247 && p.g < 8 && p.b < 8; };
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1s);
    // The viewer's display has its own cookie; the host's display keeps ours.
    if (test::run_child("/usr/bin/env", {"XAUTHORITY=" + xauthority, "/usr/bin/import", "-display", display, "-window",
                                         "root", shot.string()})
            .exit_code != 0)
      continue;
    if (test::run_child("/usr/bin/convert", {shot.string(), "-depth", "8", "rgb:" + raw.string()}).exit_code != 0)
      continue;
    rgb = read_raw(raw);
    if (rgb.size() == std::size_t{SCREEN_W} * SCREEN_H * 3 && red(at(rgb, WINDOW_X + WINDOW_W / 4, WINDOW_Y + WINDOW_H / 4)))
      break;
  }
  if (const fs::path keep = kept_screenshot(road == Road::Direct ? "direct" : "room"); !keep.empty() && fs::exists(shot))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);

  const int viewer_code = viewer.wait(60s);
  const std::string log = test::log_of(dir / "viewer");
  EXPECT_EQ(viewer_code, 0) << viewer.err() << log;
  EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"( INFO  main +joined 127\.0\.0\.1:\d+: 1280x720 at 60\.00 fps, \d+ kbps\n)")))
      << log;
  if (road == Road::Room) {
    EXPECT_TRUE(std::regex_search(log, std::regex(R"( INFO  main +the host offers \d+ addresses\n)"))) << log;
  }
  EXPECT_EQ(log.find(link->substr(link->rfind('/') + 1)), std::string::npos);  // no token in the log

  ASSERT_EQ(rgb.size(), std::size_t{SCREEN_W} * SCREEN_H * 3);
  // 1280x720 fills the 960x540 window: red everywhere inside it, the bare screen outside.
  for (int fy : {1, 2, 3}) {
    for (int fx : {1, 2, 3}) {
      if (fx == 2 && fy == 2) continue;  // the screen's pointer sits in the middle
      const int x = WINDOW_X + WINDOW_W * fx / 4, y = WINDOW_Y + WINDOW_H * fy / 4;
      const Rgb p = at(rgb, x, y);
      EXPECT_NEAR(p.r, 255, 8) << x << "," << y;
      EXPECT_NEAR(p.g, 0, 8) << x << "," << y;
      EXPECT_NEAR(p.b, 0, 8) << x << "," << y;
    }
  }
  const Rgb outside = at(rgb, 100, 100);
  EXPECT_LT(outside.r, 64);

  EXPECT_EQ(host.interrupt_and_wait(10s), 0) << host.err();
}

TEST(ViewerWatch, ByTheDirectLinkTheViewerShowsTheHostsRedScreenAndEndsCleanly) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R viewer_watch)";
  watch_red_screen(Road::Direct);
}

TEST(ViewerWatch, ByTheRoomsLinkThroughTheServiceTheViewerShowsTheHostsRedScreen) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R viewer_watch)";
  if (test::NetServers::get().may_skip("stun_port")) GTEST_SKIP() << test::NetServers::get().skip_reason("stun_port");
  watch_red_screen(Road::Room);
}

}  // namespace
}  // namespace glw
