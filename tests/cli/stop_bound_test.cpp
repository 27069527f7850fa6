// The last resort of a stop, on the real entry: a stop that never ends is cut off once the
// bound has passed, with one line naming the threads still running and exit code 3; a slow
// stop that ends within the bound ends in order. On Linux the real program also meets what no
// seam can interrupt: an X server that another client holds grabbed (a CTest entry of its own
// runs those under xvfb-run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>

#include "program_fixture.hpp"
#include "support/hang_guard.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <signal.h>
#endif

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;

// The program's promise, as its README states it.
constexpr auto BOUND = std::chrono::seconds(10);
constexpr int EXIT_STOP_STUCK = 3;

std::string stuck_line(const std::string& running) {
  return line("ERROR", "stop_watchdog",
              "still not stopped 10 s after the end was asked for; still running: " + running + "; exiting with code 3");
}

// The probe's host stand-in takes GLW_PROBE_STOP_MS to stop, on a thread named "slow_stop".
TEST_F(ProgramTest, AStopThatNeverEndsIsCutOffAfterTheBoundASlowOneEndsInOrder) {
  const struct Case {
    const char* stop_ms;
    int exit_code;
  } cases[] = {{"never", EXIT_STOP_STUCK}, {"2000", 0}};
  for (const auto& c : cases) {
    test::set_env("GLW_PROBE_STOP_MS", c.stop_ms);
    const auto started = Clock::now();
    bool killed = false;
    // A hang guard past the second of --duration and the bound, not a time limit.
    const ChildRun r = run(GLW_PROBE, {"--duration", "1"}, [&](long pid) {
      if (!killed && Clock::now() - started > test::HANG_GUARD + BOUND) {
        test::kill_at_once(pid);
        killed = true;
      }
    });
    test::unset_env("GLW_PROBE_STOP_MS");
    ASSERT_FALSE(killed) << "stop " << c.stop_ms << ": the program never ended\n" << r.log;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.stop_ms << "\n" << r.log;
    if (c.exit_code == EXIT_STOP_STUCK) {
      EXPECT_TRUE(contains(r.log, stuck_line("main, slow_stop"))) << r.log;
      EXPECT_FALSE(contains(r.log, line("INFO", "main", "done"))) << r.log;
    } else {
      EXPECT_FALSE(contains(r.log, "still not stopped")) << r.log;
      EXPECT_TRUE(r.log.ends_with(line("INFO", "main", "done"))) << r.log;
    }
  }
}

#ifndef _WIN32
// Holds the X server of DISPLAY grabbed, as another client can: every other client's request
// then waits, with no limit, until the grab ends.
class XServerGrab {
 public:
  XServerGrab() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    XGrabServer(display_);
    XSync(display_, False);
  }
  ~XServerGrab() {
    if (display_ == nullptr) return;
    XUngrabServer(display_);
    XCloseDisplay(display_);
  }
  XServerGrab(const XServerGrab&) = delete;
  XServerGrab& operator=(const XServerGrab&) = delete;
  bool held() const { return display_ != nullptr; }

 private:
  Display* display_;
};

// Whether the process catches SIGTERM: its end handler is in place.
bool catches_sigterm(long pid) {
  std::istringstream status(test::read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string l; std::getline(status, l);)
    if (l.starts_with("SigCgt:")) return (std::stoull(l.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// The real program starts while the test holds its display grabbed, and is asked to end
// (SIGTERM) as soon as its end handler is in place: its threads waiting on X never return, and
// the bound ends the process.
TEST_F(ProgramTest, AProgramStuckOnAGrabbedXServerEndsAfterTheBound) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (ctest -R cli_stop_bound)";
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* running;
  } cases[] = {
      // The share's capture thread is the one that waits on X.
      {"share", {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--fps", "5"}, "main, capture_encode"},
      // The viewer and the tray look at the display before any thread of theirs starts.
      {"connect page", {"--viewer", "--windowed"}, "main"},
      {"tray", {}, "main"},
  };
  for (const auto& c : cases) {
    XServerGrab grab;
    ASSERT_TRUE(grab.held()) << "the test cannot open the display";
    const auto started = Clock::now();
    std::optional<Clock::time_point> asked;
    bool killed = false;
    const ChildRun r = run(
        GLW_GLINTWAY, c.args,
        [&](long pid) {
          const auto now = Clock::now();
          if (!asked && catches_sigterm(pid)) {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            asked = now;
          }
          // Hang guards, not time limits.
          const bool hung = asked ? now - *asked > test::HANG_GUARD + BOUND : now - started > test::HANG_GUARD;
          if (hung && !killed) {
            test::kill_at_once(pid);
            killed = true;
          }
        });
    ASSERT_TRUE(asked.has_value()) << c.name << " never caught SIGTERM\n" << r.log << r.err;
    ASSERT_FALSE(killed) << c.name << ": still running long after the bound\n" << r.log;
    EXPECT_EQ(r.exit_code, EXIT_STOP_STUCK) << c.name << "\n" << r.log;
    EXPECT_TRUE(contains(r.log, stuck_line(c.running))) << c.name << "\n" << r.log;
    EXPECT_FALSE(contains(r.log, line("INFO", "main", "done"))) << c.name << "\n" << r.log;
  }
}
#endif

}  // namespace
}  // namespace glw
