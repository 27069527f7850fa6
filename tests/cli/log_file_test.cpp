// The real program's log file while it runs: lines reach it at once, so a look at the file
// or a killed process shows what happened. The share needs a display (an Xvfb of its own).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <sstream>

#include "program_fixture.hpp"
#include "support/hang_guard.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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
        [&](long pid) { watch(pid, test::read_text(err_file), log_in(logs)); },
        err_file);
    return ChildRun{child.exit_code, std::move(child.err), std::move(child.out), log_in(logs)};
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
    if (in_file_in_time || gave_up) test::kill_at_once(pid);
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
      test::kill_at_once(pid);
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << r.err;
  EXPECT_NE(r.exit_code, 0);
  ASSERT_FALSE(logged.empty());
  for (const auto& l : logged) EXPECT_TRUE(contains(r.log, l)) << "missing from the file: " << l << r.log;
}

#ifndef _WIN32
// A share whose standard error is a pipe that is full and that nobody reads (a stalled reader,
// a terminal paused with Ctrl+S): it still comes up, its landing page included, and an end
// signal still ends it in order. Nothing of the run waits on the console.
TEST_F(ProgramLogFile, AShareWhoseConsoleNobodyReadsStartsAndEndsOnASignal) {
  const fs::path data = dir / "unread";
  const fs::path logs = data / "glintway" / "logs";
  fs::create_directories(data);
  test::set_env("LOCALAPPDATA", data.string());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string block(4096, 'x');
  while (::write(fds[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(fds[1], F_SETFL, 0);  // the child's writes block, as on a real full pipe
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    const std::vector<std::string> args = {GLW_GLINTWAY, "--no-audio", "--bind",     "127.0.0.1",
                                           "--port",     "0",          "--duration", "120"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  const auto log_text = [&] { return log_in(logs); };
  int status = 0;
  const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  // Hang guards, not time limits.
  const bool landing = test::comes_true([&] { return contains(log_text(), "landing page on http://127.0.0.1:"); });
  ::kill(pid, SIGTERM);
  const bool stopped = test::comes_true(ended);
  if (!stopped) {
    test::kill_at_once(pid);
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  EXPECT_TRUE(landing) << "the share never reached its landing page:\n" << log_text();
  ASSERT_TRUE(stopped) << "SIGTERM did not end the share";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(log_text().ends_with(line("INFO", "main", "done"))) << log_text();
}
#endif

}  // namespace
}  // namespace glw
