// Every local user can read a process's arguments (/proc/<pid>/cmdline, ps). A viewer started
// with a share's token there, by a link or by --viewer with an address, overwrites the token's
// digits as it starts: while it runs, the list shows the rest of its arguments and no token.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper and lower case, so neither spelling may remain.
const std::string TOKEN = "0123456789abcdef0123456789ABCDEF";
const std::string BLANK(32, 'x');

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The arguments as another user sees them, each followed by its NUL.
std::string cmdline_of(pid_t pid) { return test::read_text(fs::path("/proc") / std::to_string(pid) / "cmdline"); }

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += a + '\0';
  return text;
}

TEST(ViewerCmdline, HoldsNoTokenWhileTheViewerRuns) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only as its own CTest entry (ctest -R viewer_cmdline)";
  test::SilentPeer host;  // a host that never answers: the viewer stays on its page
  ASSERT_NE(host.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(host.port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shown;  // what the list must show once the viewer runs
  } cases[] = {
      {"a direct link", {"glw://" + address + "/" + TOKEN}, {"glw://" + address + "/" + BLANK}},
      {"--viewer with an address and a token",
       {"--windowed", "--viewer", address, TOKEN, "--mute"},
       {"--windowed", "--viewer", address, BLANK, "--mute"}},
      // The desktop hands a clicked link over this way (Exec=glintway -- %u).
      {"a join link after --", {"--", "GLW://JOIN/" + TOKEN + "/"}, {"--", "GLW://JOIN/" + BLANK + "/"}},
  };
  test::TempDir dir;
  struct Run {
    const Case* c;
    fs::path snapshot;
    std::unique_ptr<test::WatchedProcess> process;
  };
  std::vector<Run> runs;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path home = dir / ("viewer" + std::to_string(++n));
    for (const char* sub : {"appdata", "xdg-data", "xdg-config"}) fs::create_directories(home / sub);
    // Private folders, the loopback stand-in for the rendezvous service (nothing answers there),
    // and a picture of each frame: the page is up once it exists.
    std::vector<std::string> env{"LOCALAPPDATA=" + (home / "appdata").string(), "XDG_DATA_HOME=" + (home / "xdg-data").string(),
                                 "XDG_CONFIG_HOME=" + (home / "xdg-config").string(), "GLW_SIGNAL=http://127.0.0.1:9/",
                                 "GLW_SNAPSHOT=" + (home / "page.png").string(), "LIBGL_ALWAYS_SOFTWARE=1", GLW_PROGRAM};
    env.insert(env.end(), c.args.begin(), c.args.end());
    // env execs the program: the id it starts under is the viewer's.
    runs.push_back({&c, home / "page.png", std::make_unique<test::WatchedProcess>(home / "err.txt", "/usr/bin/env", env)});
    ASSERT_TRUE(runs.back().process->started()) << c.name;
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.c->name);
    auto& viewer = *run.process;
    const bool up = test::poll_until([&] { return fs::exists(run.snapshot) || viewer.exit_code().has_value(); },
                                     2 * test::HANG_GUARD);
    ASSERT_TRUE(up && !viewer.exit_code()) << "the viewer's page never came up\n" << viewer.err();
    const std::string shown = cmdline_of(viewer.pid());
    EXPECT_EQ(lower(shown).find(lower(TOKEN)), std::string::npos) << "the token is in the process list: " << shown;
    std::vector<std::string> expected{GLW_PROGRAM};
    expected.insert(expected.end(), run.c->shown.begin(), run.c->shown.end());
    EXPECT_EQ(shown, joined(expected));
  }
  for (auto& run : runs) {
    ::kill(run.process->pid(), SIGTERM);
    EXPECT_EQ(run.process->wait(std::chrono::duration_cast<std::chrono::milliseconds>(test::HANG_GUARD)), 0)
        << run.c->name << ": SIGTERM did not end the viewer in order\n" << run.process->err();
  }
}

}  // namespace
}  // namespace glw
