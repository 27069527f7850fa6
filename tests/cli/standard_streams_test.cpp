// The real program with standard streams it did not expect: a console whose reader has gone
// (grep -m1, head -1), and standard descriptors closed at the start (2>&-, 0<&- 1>&- 2>&-). It
// runs, keeps its own files and pipes off descriptors 0 to 2, and ends in order on SIGTERM. The
// share and the connect page need a display: their CTest entry runs this under xvfb-run.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include "program_fixture.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::vector<std::string> SHARE = {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--fps", "5"};
const std::vector<std::string> CONNECT_PAGE = {"--viewer", "--windowed"};

// How the program's descriptors 0 to 2 are handed over.
enum class Streams {
  ReaderGone,  // standard output and error: a pipe whose reader has already closed its end
  ErrorClosed,
  AllClosed,
};

// The log without the totals of lines that standard error refused, which the log's last flush
// adds after "done" when standard error is a pipe nobody reads.
std::string without_refused_totals(std::string log) {
  static const std::regex total("[0-9]+ lines in all did not reach standard error\n$");
  for (std::smatch m; std::regex_search(log, m, total);) log.erase(static_cast<std::size_t>(m.position(0)));
  return log;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A started program, reaped once.
struct Started {
  pid_t pid = -1;
  int status = 0;
  bool reaped = false;
  bool ended() {
    if (!reaped) reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    return reaped;
  }
};

class ProgramStreams : public ProgramTest {
 protected:
  // The program in a folder of its own; its log file is read from there.
  Started start(const std::vector<std::string>& args, Streams streams) {
    data = dir / ("streams" + std::to_string(++runs));
    fs::create_directories(data);
    test::set_env("LOCALAPPDATA", data.string());
    page = data / "page.png";  // every frame of a page writes it: the page is up once it exists
    test::set_env("GLW_SNAPSHOT", page.string());
    int gone[2] = {-1, -1};
    if (streams == Streams::ReaderGone) {
      EXPECT_EQ(::pipe(gone), 0);
      ::close(gone[0]);
    }
    std::vector<std::string> all = {GLW_GLINTWAY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      switch (streams) {
        case Streams::ReaderGone:
          ::dup2(gone[1], STDOUT_FILENO);
          ::dup2(gone[1], STDERR_FILENO);
          ::close(gone[1]);
          break;
        case Streams::ErrorClosed:
          ::close(STDERR_FILENO);
          break;
        case Streams::AllClosed:
          for (int fd = 0; fd <= 2; ++fd) ::close(fd);
          break;
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (gone[1] >= 0) ::close(gone[1]);
    test::unset_env("GLW_SNAPSHOT");
    return Started{pid};
  }
  std::string log() const { return log_in(data / "glintway" / "logs"); }
  bool up(bool is_page) const {
    return is_page ? fs::exists(page) : contains(log(), "landing page on http://127.0.0.1:");
  }
  // SIGTERM, then the exit status; the program is killed when SIGTERM does not end it.
  std::string end_with_sigterm(Started& program) {
    if (!program.ended()) ::kill(program.pid, SIGTERM);
    if (!test::comes_true([&] { return program.ended(); })) {
      test::kill_at_once(program.pid);
      ::waitpid(program.pid, nullptr, 0);
      return "still running after SIGTERM";
    }
    return describe(program.status);
  }

  fs::path data, page;
};

// `glintway … 2>&1 | grep -m1 'invite link'`: the reader takes its line and goes; the next
// console line must not end the program, which still says goodbye in order.
TEST_F(ProgramStreams, AConsoleReaderThatHasGoneEndsNothing) {
  const struct Case {
    const char* name;
    const std::vector<std::string>& args;
    bool page;
  } cases[] = {{"share", SHARE, false}, {"connect page", CONNECT_PAGE, true}};
  for (const auto& c : cases) {
    Started program = start(c.args, Streams::ReaderGone);
    const bool up_in_time = test::comes_true([&] { return up(c.page) || program.ended(); });
    const std::string ended = end_with_sigterm(program);
    EXPECT_TRUE(up_in_time) << c.name << " never came up:\n" << log();
    EXPECT_EQ(ended, "exit code 0") << c.name << ":\n" << log();
    EXPECT_TRUE(without_refused_totals(log()).ends_with(line("INFO", "main", "done"))) << c.name << ":\n" << log();
  }
}

// Started with standard descriptors closed: each is /dev/null while the program runs, never its
// log file or a pipe of its own, and the log file gets no copy of the console's lines (the
// invite link with its token among them).
TEST_F(ProgramStreams, ClosedStandardDescriptorsAreNeverTakenByTheProgramsOwnFiles) {
  const struct Case {
    const char* name;
    Streams streams;
    std::vector<int> closed;
  } cases[] = {{"2>&-", Streams::ErrorClosed, {2}}, {"0<&- 1>&- 2>&-", Streams::AllClosed, {0, 1, 2}}};
  const std::regex token_link("glw://[^ \n]*/[0-9a-f]{32}");
  for (const auto& c : cases) {
    Started program = start(SHARE, c.streams);
    const bool up_in_time = test::comes_true([&] { return up(false) || program.ended(); });
    for (int fd : c.closed) {
      std::error_code ec;
      const auto target = fs::read_symlink("/proc/" + std::to_string(program.pid) + "/fd/" + std::to_string(fd), ec);
      EXPECT_EQ(target.string(), "/dev/null") << c.name << ": descriptor " << fd << " " << ec.message();
    }
    const std::string ended = end_with_sigterm(program);
    const std::string text = log();
    EXPECT_TRUE(up_in_time) << c.name << ": the share never came up:\n" << text;
    EXPECT_EQ(ended, "exit code 0") << c.name << ":\n" << text;
    EXPECT_FALSE(std::regex_search(text, token_link)) << c.name << ": the log file holds the invite's token:\n" << text;
    EXPECT_EQ(text.find(" log, started "), text.rfind(" log, started ")) << c.name << ": lines written twice:\n" << text;
    EXPECT_TRUE(text.ends_with(line("INFO", "main", "done"))) << c.name << ":\n" << text;
  }
}

}  // namespace
}  // namespace glw
#endif
