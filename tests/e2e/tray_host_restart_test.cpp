// The system tray restarting under the real tray app (a panel restart, a desktop shell reload):
// a stand-in tray host docks the icon, with or without adding it to its save-set, and is killed,
// or quits tidily, letting go of its icons first; the icon stands alone again (in a new window
// when it went down with the host), docks into the next host that announces itself, and Quit
// from its menu there still ends the app with "done".
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/private_xvfb.hpp"
#include "e2e/tray_icon_menu.hpp"
#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto START_LIMIT = 60s;

using test::Place;

class TrayDesktop {
 public:
  TrayDesktop() : x_("1280x720x24") {}
  const test::PrivateXvfb& x() const { return x_; }

  // The tray app's icon window (there is one at a time), or nothing.
  Place icon() const { return test::tray_icon(x_); }

  // With GLW_SNAPSHOT_DIR set, the screen for a person to look at.
  void snapshot(const std::string& name) const {
    if (const char* dir = std::getenv("GLW_SNAPSHOT_DIR")) {
      fs::create_directories(dir);
      x_.run("/usr/bin/import", {"-window", "root", (fs::path(dir) / name).string()});
    }
  }

 private:
  test::PrivateXvfb x_;
};

// The stand-in's "manager 0x…" line: its strip window, in xwininfo's spelling.
std::optional<std::string> strip_of(test::WatchedProcess& host) {
  const std::regex manager(R"(manager (0x[0-9a-f]+))");
  std::smatch m;
  const std::string err = host.err();
  if (!std::regex_search(err, m, manager)) return std::nullopt;
  return m[1].str();
}

struct Case {
  const char* name;
  bool save_set;
  int end;  // the signal that ends the first host: SIGKILL crashes it, SIGTERM quits it tidily
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TrayHostRestart : public ::testing::TestWithParam<Case> {};

TEST_P(TrayHostRestart, TheIconStandsAloneThenDocksIntoTheNextHost) {
  const bool save_set = GetParam().save_set;
  const std::string label = GetParam().name;
  TrayDesktop desk;
  ASSERT_FALSE(desk.x().display().empty()) << "Xvfb did not start";
  test::TempDir dir;
  std::vector<std::string> tray_args = desk.x().program_env(dir.path());
  tray_args.push_back("MESA_GL_VERSION_OVERRIDE=3.0");  // no panel: the classic menu, one click per command
  tray_args.push_back(GLW_PROGRAM);
  test::WatchedProcess tray(dir / "tray-err.txt", "/usr/bin/env", tray_args);
  ASSERT_TRUE(test::poll_until([&] { return tray.err().find("tray ready") != std::string::npos; }, START_LIMIT))
      << tray.err();

  Place p;
  const auto alone = [&] {
    p = desk.icon();
    return p.viewable && p.parent == "root" && p.x == 1248 && p.y == 688;
  };
  ASSERT_TRUE(test::poll_until(alone, test::HANG_GUARD)) << p;
  const std::string first = p.id;

  std::vector<std::string> host_args = desk.x().env();
  host_args.push_back(GLW_STAND_IN_TRAY);
  if (save_set) host_args.push_back("--save-set");
  std::optional<test::WatchedProcess> host;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("host " + std::to_string(round + 1));
    host.emplace(dir / ("host" + std::to_string(round) + "-err.txt"), "/usr/bin/env", host_args);
    std::optional<std::string> strip;
    ASSERT_TRUE(test::poll_until([&] { return (strip = strip_of(*host)).has_value(); }, test::HANG_GUARD))
        << host->err();
    // The tray heard the host's MANAGER and asked to dock; the host took the icon in.
    ASSERT_TRUE(test::poll_until(
        [&] {
          p = desk.icon();
          return p.viewable && p.parent == *strip;
        },
        test::HANG_GUARD))
        << p << "\n" << host->err() << tray.err();
    if (round == 0) desk.snapshot("tray_host_docked_" + label + ".png");
    if (round == 1) break;  // Quit from there

    ASSERT_EQ(kill(host->pid(), GetParam().end), 0);
    ASSERT_TRUE(test::poll_until([&] { return host->exit_code().has_value(); }, test::HANG_GUARD));
    EXPECT_TRUE(test::poll_until(alone, test::HANG_GUARD)) << p << "\n" << tray.err();
    EXPECT_FALSE(tray.exit_code().has_value()) << "the tray ended with its host\n" << tray.err();
    // Without the save-set the icon's window went down with the crashing host: a new one
    // stands alone. Otherwise the same one does.
    if (!save_set && GetParam().end == SIGKILL) {
      EXPECT_NE(p.id, first);
    } else {
      EXPECT_EQ(p.id, first);
    }
    desk.snapshot("tray_host_alone_" + label + ".png");
  }

  // Quit from the classic menu of the icon in the second host.
  ASSERT_TRUE(test::click_tray_menu(desk.x(), p, test::TrayMenuItem::Quit)) << "no menu came up\n" << tray.err();
  EXPECT_EQ(tray.wait(test::HANG_GUARD), 0) << tray.err();
  EXPECT_TRUE(test::log_of(dir / "appdata").ends_with(" done\n")) << test::log_of(dir / "appdata");
  EXPECT_EQ(tray.err().find("X Error"), std::string::npos) << tray.err();
}

INSTANTIATE_TEST_SUITE_P(Hosts, TrayHostRestart,
                         ::testing::Values(Case{"KilledWithSaveSet", true, SIGKILL},
                                           Case{"KilledWithoutSaveSet", false, SIGKILL},
                                           Case{"QuitsTidily", true, SIGTERM}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
