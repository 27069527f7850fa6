// The X server going away under the program (a crash, a session that ends): the tray, the
// connect page and a viewer finding its host each end through the program's own end, a log line
// that names the display, the log flushed and exit code 1, never through Xlib's default, which
// prints its own text to standard error and exits.
#include <gtest/gtest.h>

#include <filesystem>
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

// Software OpenGL under the sanitizers starts slowly on a loaded machine.
constexpr auto START_LIMIT = 60s;

enum class Mode { Tray, ConnectPage, FindingPage };

struct Case {
  const char* name;
  Mode mode;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class XServerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(XServerLoss, EndsThroughTheProgramsOwnEnd) {
  const Mode mode = GetParam().mode;
  test::PrivateXvfb x("800x600x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  test::TempDir dir;
  test::SilentPeer host;
  const fs::path page = dir / "page.png";
  std::vector<std::string> args = x.program_env(dir.path());
  args.push_back("GLW_SNAPSHOT=" + page.string());
  args.push_back(GLW_PROGRAM);
  if (mode == Mode::ConnectPage) args.push_back("--viewer");
  if (mode == Mode::FindingPage)
    args.push_back("glw://127.0.0.1:" + std::to_string(host.port()) + "/00112233445566778899aabbccddeeff");
  test::WatchedProcess program(dir / "err.txt", "/usr/bin/env", args);
  ASSERT_TRUE(program.started());
  // Up: the tray says so; a viewer has drawn its page.
  const bool up = test::poll_until(
      [&] { return mode == Mode::Tray ? program.err().find("tray ready") != std::string::npos : fs::exists(page); },
      START_LIMIT);
  ASSERT_TRUE(up) << program.err();

  x.kill_now();
  const int code = program.wait(test::HANG_GUARD);
  ASSERT_NE(code, -1) << "still running after the X server went away\n" << program.err();
  EXPECT_EQ(code, 1) << program.err();
  const std::string log = test::log_of(dir / "appdata");
  EXPECT_TRUE(log.ends_with("the X server of display " + x.display() + " went away; ending\n")) << log;
  const std::string err = program.err();
  for (const char* xlib_text : {"XIO:", "X connection to", "X Error", "fatal IO error"})
    EXPECT_EQ(err.find(xlib_text), std::string::npos) << xlib_text << " on standard error:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Modes, XServerLoss,
                         ::testing::Values(Case{"Tray", Mode::Tray}, Case{"ConnectPage", Mode::ConnectPage},
                                           Case{"FindingPage", Mode::FindingPage}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glw
