// Stopping on a network whose name server never answers (a captive or firewalled network, a VPN
// gone down), with the rendezvous service named by a host name: the host, the room viewer and
// the tray's Quit while sharing, each asked to end while a lookup of theirs waits on the silent
// server, end in order long before the program's 10 s bound would cut them off: exit 0, "done"
// last, the host's trace written, and no room closed that was never opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/private_xvfb.hpp"
#include "e2e/tray_icon_menu.hpp"
#include "e2e/viewer_on_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/dead_name_server.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Software OpenGL under the sanitizers starts slowly on a loaded machine.
constexpr auto START_LIMIT = 60s;
// The program's own bound on a stop; the test waits past it, so that a stop cut off by the bound
// shows as such (exit 3) rather than as the test's time-out.
constexpr auto STOP_BOUND = 10s;

constexpr const char* SERVICE_NAME = "rendezvous.example.org";
constexpr const char* FIRST_STUN_SERVER = "stun1.glintway.example";  // the built-in list's

// A stage of the start-up whose lookup the end comes in: the first of the service's name (the
// STUN list's fetch), or of the built-in STUN servers' (once that fetch gave up).
struct Stage {
  const char* what;
  const char* name;
};
constexpr Stage STAGES[] = {{"the STUN list's fetch", SERVICE_NAME}, {"the STUN servers' lookup", FIRST_STUN_SERVER}};

class StopThroughADeadNameServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = test::DeadNameServer::unavailable()) GTEST_SKIP() << *why;
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
  }

  // The built program inside the namespace on the test's display, with folders of its own under
  // `folder` and the service named by a host name.
  std::vector<std::string> inside(const test::DeadNameServer& dns, const fs::path& folder,
                                  const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = dns.exec_prefix();
    all.erase(all.begin());  // the program WatchedProcess starts
    all.push_back("/usr/bin/env");
    for (const std::string& e : x_.program_env(folder)) all.push_back(e);
    all.push_back(std::string("GLW_SIGNAL=http://") + SERVICE_NAME + ":18080");
    all.insert(all.end(), env.begin(), env.end());
    all.push_back(GLW_PROGRAM);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Waits until a lookup of `name` has reached the silent server.
  static ::testing::AssertionResult looked_up(const test::DeadNameServer& dns, const std::string& name,
                                              test::WatchedProcess& program) {
    if (test::poll_until([&] { return dns.asked_for(name); }, START_LIMIT)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no lookup of " << name << " reached the name server, which was asked for "
                                         << dns.asked() << "\n"
                                         << program.err();
  }

  // What every stop here must show: its exit code, its log and its standard error.
  static void expect_ended_in_order(int exit_code, const std::string& log, const std::string& err) {
    EXPECT_EQ(exit_code, 0) << log << err;
    EXPECT_EQ(log.find("still not stopped"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" done\n")) << log;
    // The room was never opened: its offer never reached the service.
    EXPECT_EQ(log.find("closing the room"), std::string::npos) << log;
  }

  test::TempDir dir_;
  test::PrivateXvfb x_{"1280x720x24"};
};

// The host started without --bind and the viewer of a room link, each given Ctrl+C at each stage.
TEST_F(StopThroughADeadNameServer, TheHostAndTheRoomViewerGivenCtrlCWhileANameIsLookedUp) {
  const struct Mode {
    const char* name;
    std::vector<std::string> args;
    bool traces;  // a viewer that never watched has no trace to write
  } modes[] = {
      {"host", {"--no-audio", "--fps", "5"}, true},
      {"viewer", {"glw://join/0123456789abcdef0123456789abcdef", "--windowed"}, false},
  };
  for (const Mode& mode : modes) {
    for (const Stage& stage : STAGES) {
      SCOPED_TRACE(std::string(mode.name) + ", " + stage.what);
      test::DeadNameServer dns;
      ASSERT_EQ(dns.failure(), "");
      const fs::path folder = dir_ / (std::string(mode.name) + "-" + stage.name);
      const fs::path trace = folder / "trace.csv";
      std::vector<std::string> args = mode.args;
      args.insert(args.end(), {"--trace", trace.string()});
      test::WatchedProcess program(folder.string() + "-err.txt", dns.exec_prefix().front(), inside(dns, folder, args));
      ASSERT_TRUE(program.started());
      ASSERT_TRUE(looked_up(dns, stage.name, program));
      const int code = program.interrupt_and_wait(STOP_BOUND + test::HANG_GUARD);
      const std::string log = test::log_of(folder / "appdata");
      expect_ended_in_order(code, log, program.err());
      if (mode.traces) {
        EXPECT_TRUE(fs::exists(trace)) << log;
      }
    }
  }
}

TEST_F(StopThroughADeadNameServer, TheTraysQuitWhileSharing) {
  test::DeadNameServer dns;
  ASSERT_EQ(dns.failure(), "");
  const fs::path folder = dir_ / "tray";
  fs::create_directories(folder / "appdata" / "glintway");
  test::write_text(folder / "appdata" / "glintway" / "config.ini", "audio = 0\nfps_cap = 5\n");
  // No OpenGL 3.3: the classic menu stands in for the panel, one click per command.
  test::WatchedProcess tray(dir_ / "tray-err", dns.exec_prefix().front(),
                            inside(dns, folder, {}, {"MESA_GL_VERSION_OVERRIDE=3.0"}));
  ASSERT_TRUE(tray.started());
  test::Place icon;
  ASSERT_TRUE(test::poll_until(
      [&] {
        icon = test::tray_icon(x_);
        return icon.viewable;
      },
      START_LIMIT))
      << icon << "\n" << tray.err();
  ASSERT_TRUE(test::click_tray_menu(x_, icon, test::TrayMenuItem::StartOrStop)) << "no menu came up\n" << tray.err();
  ASSERT_TRUE(looked_up(dns, SERVICE_NAME, tray));
  ASSERT_TRUE(test::click_tray_menu(x_, icon, test::TrayMenuItem::Quit)) << "no menu came up\n" << tray.err();
  const int code = tray.wait(STOP_BOUND + test::HANG_GUARD);
  const std::string log = test::log_of(folder / "appdata");
  expect_ended_in_order(code, log, tray.err());
  EXPECT_NE(log.find("Sharing started"), std::string::npos) << log;
}

}  // namespace
}  // namespace glw
