// The real program's log file while it runs: lines reach it at once, so a look at the file
// or a killed process shows what happened. The share needs a display (an Xvfb of its own).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>

#include "program_fixture.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void kill_at_once(long pid) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 137);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// The lines the logger echoed to the console (the invite, whose token the file leaves out,
// aside), each with its line feed.
std::vector<std::string> echoed_lines(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);)
    if (!in.eof() && !contains(l, "invite link:")) out.push_back(l + "\n");
  return out;
}

class ProgramLogFile : public ProgramTest {
 protected:
  // A share of the display on loopback only, long enough that the test ends it; `watch` runs
  // every few milliseconds while it does, with the child's id, its console text so far and
  // its log file's text so far.
  ChildRun share(const std::function<void(long, const std::string&, const std::string&)>& watch) {
    const fs::path data = dir / "share";
    const fs::path logs = data / "glintway" / "logs";
    fs::create_directories(data);
    test::set_env("LOCALAPPDATA", data.string());
    const fs::path err_file = dir / "err.txt";
    auto child = test::run_child(
        GLW_GLINTWAY, {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--fps", "5", "--duration", "120"},
        [&](long pid) {
          std::string log;
          std::error_code ec;
          for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
            log = test::read_text(it->path());
          watch(pid, test::read_text(err_file), log);
        },
        err_file);
    ChildRun r{child.exit_code, std::move(child.err), std::move(child.out), {}};
    std::error_code ec;
    for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec))
      r.log = test::read_text(it->path());
    return r;
  }
};

// The share's first lines appear on the console; within a second they are in the file too,
// while the program still runs (the writer no longer holds them until its buffer fills).
TEST_F(ProgramLogFile, ALineReachesTheFileWithinASecondWhileTheProgramRuns) {
  const std::string wanted = line("INFO", "main", "audio: off");
  std::optional<Clock::time_point> on_console;
  bool in_file_in_time = false, gave_up = false;
  const ChildRun r = share([&](long pid, const std::string& err, const std::string& log) {
    if (in_file_in_time || gave_up) return;
    if (!on_console) {
      if (contains(err, wanted)) on_console = Clock::now();
      else return;
    }
    if (contains(log, wanted)) in_file_in_time = true;
    else if (Clock::now() > *on_console + 1s) gave_up = true;
    if (in_file_in_time || gave_up) kill_at_once(pid);
  });
  ASSERT_TRUE(on_console.has_value()) << "the share never logged " << wanted << r.err;
  EXPECT_TRUE(in_file_in_time) << "not in the file a second after the console showed it:\n" << r.log;
}

// Killed without warning, the program leaves in its file every line it logged more than a
// second before.
TEST_F(ProgramLogFile, AKilledProgramLeavesEveryLineOlderThanASecondInItsFile) {
  std::vector<std::string> logged;  // what the console showed once the share was running
  std::optional<Clock::time_point> seen;
  bool killed = false;
  const ChildRun r = share([&](long pid, const std::string& err, const std::string&) {
    if (killed) return;
    if (!seen) {
      if (!contains(err, line("INFO", "main", "audio: off"))) return;
      logged = echoed_lines(err);
      seen = Clock::now();
    }
    if (Clock::now() > *seen + 1s) {
      kill_at_once(pid);
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << r.err;
  EXPECT_NE(r.exit_code, 0);
  ASSERT_FALSE(logged.empty());
  for (const auto& l : logged) EXPECT_TRUE(contains(r.log, l)) << "missing from the file: " << l << r.log;
}

}  // namespace
}  // namespace glw
