// The real program sharing under the user's limits: a file-size limit (ulimit -f) from its start
// or lowered while it shares, a small stack limit (ulimit -s), and a --trace that names a FIFO
// nobody reads. Each share comes up, is asked to end (SIGTERM) and ends in order: exit code 0,
// "done", a line saying what became of the trace, and at the trace's path what should stand
// there. The share needs a display: its CTest entry runs this under xvfb-run. Besides, the threads'
// stack size under a small stack limit, through the probe.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "program_fixture.hpp"
#include "support/blocking_fifo.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> LIMITED_SHARE = {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--fps", "5"};
constexpr rlim_t SMALL_FILES = 100;  // bytes: the log's first line fits, no trace does

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("ended by ") + sigabbrev_np(WTERMSIG(status));
  return "status " + std::to_string(status);
}

void set_limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  (void)::setrlimit(resource, &limit);
}

struct Ended {
  bool up = false;         // the share came up before it was asked to end
  bool by_itself = false;  // it ended within the hang guard after it was asked
  std::string how;         // its exit code or signal
  std::string err;         // its console (standard output and error)
};

class ProgramLimits : public ProgramTest {
 protected:
  // Starts a share with `before_exec` run in the child just before the program replaces it (a
  // limit set there holds from the start); once the share is up, `once_up` gets its process id,
  // then SIGTERM asks it to end. Its console is a pipe: a file there would be held to a
  // file-size limit too.
  Ended share(const std::vector<std::string>& extra, const std::function<void()>& before_exec,
              const std::function<void(pid_t)>& once_up) {
    data = dir / ("limits" + std::to_string(++runs));
    fs::create_directories(data);
    test::set_env("LOCALAPPDATA", data.string());
    std::vector<std::string> all = {GLW_GLINTWAY};
    all.insert(all.end(), LIMITED_SHARE.begin(), LIMITED_SHARE.end());
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int console[2];
    if (::pipe2(console, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(console[1], STDOUT_FILENO);
      ::dup2(console[1], STDERR_FILENO);
      if (before_exec) before_exec();
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(console[1]);
    ::fcntl(console[0], F_SETFL, O_NONBLOCK);
    Ended ended;
    std::optional<Clock::time_point> asked;
    const auto started = Clock::now();
    int status = 0;
    bool killed = false;
    const auto drain = [&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(console[0], buf, sizeof buf)) > 0;) ended.err.append(buf, static_cast<std::size_t>(n));
    };
    for (;;) {
      drain();
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (!asked && (contains(ended.err, "landing page on http://127.0.0.1:") || Clock::now() - started > test::HANG_GUARD)) {
        ended.up = contains(ended.err, "landing page on http://127.0.0.1:");
        if (ended.up && once_up) once_up(pid);
        ::kill(pid, SIGTERM);
        asked = Clock::now();
      }
      // A hang guard past the program's own bound on a stop, not a time limit.
      if (asked && !killed && Clock::now() - *asked > test::HANG_GUARD + std::chrono::seconds(10)) {
        test::kill_at_once(pid);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    drain();
    ::close(console[0]);
    ended.by_itself = !killed;
    ended.how = describe_end(status);
    child_pid = pid;
    return ended;
  }

  fs::path data;
  pid_t child_pid = -1;
};

// What stands at the trace's path before the share, and what becomes of it.
enum class AtTrace {
  Nothing,  // the trace is written there
  OldFile,  // the write fails: the old file stays as it was
  Fifo,     // refused without waiting on it: the FIFO stays
};

TEST_F(ProgramLimits, AShareUnderTheUsersLimitsEndsInOrder) {
  const struct Case {
    const char* name;
    std::function<void()> before_exec;
    std::function<void(pid_t)> once_up;
    AtTrace at_trace;
  } cases[] = {
      {"a file-size limit from the start", [] { set_limit(RLIMIT_FSIZE, SMALL_FILES); }, {}, AtTrace::OldFile},
      {"a file-size limit lowered while sharing (the log grows past it)", {},
       [](pid_t pid) {
         const rlimit limit{SMALL_FILES, SMALL_FILES};
         ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
       },
       AtTrace::OldFile},
      {"a stack limit of 512 KiB", [] { set_limit(RLIMIT_STACK, 512 * 1024); }, {}, AtTrace::Nothing},
      {"a stack limit of 256 KiB", [] { set_limit(RLIMIT_STACK, 256 * 1024); }, {}, AtTrace::Nothing},
      {"a stack limit of 128 KiB", [] { set_limit(RLIMIT_STACK, 128 * 1024); }, {}, AtTrace::Nothing},
      {"--trace naming a FIFO nobody reads", {}, {}, AtTrace::Fifo},
  };
  const std::string old_trace = "frame_seq,an,older,trace\n0,1,2,3\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path traces = dir / ("traces" + std::to_string(runs + 1));
    fs::create_directories(traces);
    const fs::path trace = traces / "trace.csv";
    if (c.at_trace == AtTrace::OldFile) test::write_text(trace, old_trace);
    if (c.at_trace == AtTrace::Fifo) {
      ASSERT_TRUE(test::make_fifo(trace));
    }
    const Ended ended = share({"--trace", trace.string()}, c.before_exec, c.once_up);
    const std::string log = log_in(data / "glintway" / "logs");
    if (!ended.up || !ended.by_itself) {
      // The next case still runs.
      ADD_FAILURE() << (ended.up ? "still running long after it was asked to end" : "the share never came up") << " ("
                    << ended.how << "):\n" << ended.err;
      continue;
    }
    EXPECT_EQ(ended.how, "exit code 0") << ended.err;
    EXPECT_TRUE(contains(ended.err, line("INFO", "main", "done"))) << ended.err;
    EXPECT_FALSE(contains(ended.err, "still not stopped")) << ended.err;
    if (c.at_trace == AtTrace::Nothing) {
      EXPECT_TRUE(contains(ended.err, " frames of trace to " + trace.string() + "\n")) << ended.err;
      EXPECT_TRUE(test::read_text(trace).starts_with("frame_seq,t_acquire,")) << test::read_text(trace);
      // Nothing was cut short on the way: the log holds the whole run.
      EXPECT_TRUE(log.ends_with(line("INFO", "main", "done"))) << log;
    } else {
      // A failed write names its temporary file; a FIFO is refused by its own path.
      const std::string failure = c.at_trace == AtTrace::OldFile
                                      ? trace.string() + "." + std::to_string(child_pid) + ".tmp: File too large (os error 27)"
                                      : trace.string() + ": a FIFO, not a regular file";
      EXPECT_TRUE(contains(ended.err, line("WARN", "main", "writing the trace to " + trace.string() + ": " + failure)))
          << ended.err;
    }
    if (c.at_trace == AtTrace::OldFile) {
      EXPECT_EQ(test::read_text(trace), old_trace);
    }
    if (c.at_trace == AtTrace::Fifo) {
      struct stat st {};
      EXPECT_TRUE(::lstat(trace.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    }
    // No temporary file left behind.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(traces)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"trace.csv"});
  }
}

// The threads the program starts, and those its libraries start without attributes, take a stack
// size of the program's choosing, not the user's stack limit: with ulimit -s 128 the probe's
// host stand-in still uses a megabyte of stack on each kind. Needs no display.
TEST_F(ProgramTest, ThreadsTakeTheProgramsStackSizeNotTheUsersStackLimit) {
  test::set_env("GLW_PROBE_STACK", "1");
  const ChildRun r = run(GLW_PROBE, {"--duration", "1"}, {}, {}, [] { set_limit(RLIMIT_STACK, 128 * 1024); });
  test::unset_env("GLW_PROBE_STACK");
  EXPECT_EQ(r.exit_code, 0) << r.err << r.log;
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "a megabyte of stack used on threads"))) << r.log;
  EXPECT_TRUE(r.log.ends_with(line("INFO", "main", "done"))) << r.log;
}

}  // namespace
}  // namespace glw
#endif
