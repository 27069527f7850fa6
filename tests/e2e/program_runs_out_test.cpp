// The real program where threads or memory run out. A thread that cannot start, or a large
// buffer the process has no memory for, ends the share or the tray with an error line that says
// what could not be had, exit code 1 and the log ended by that line: never a panic, an abort or
// silence.
//
// Threads: each run is the program as a user of its own whose thread count (RLIMIT_NPROC) lets
// one thread more start than the run before, from only the main thread up to the count at which
// it runs whole, so that every thread start on the way fails once. Only root can hand out a user id.
// Memory: the sanitizer's allocator refuses every allocation above a size, as a memory limit
// would (the sanitizers cannot run under a real address-space or data limit), on screens sized so
// that a chosen buffer is the first too large.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/private_xvfb.hpp"
#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/own_user.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

// A share on loopback that ends by itself a second after it started.
const std::vector<std::string> SHARE = {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--duration", "1"};
// The thread starts on the way to a whole share are fewer than this.
constexpr unsigned MOST_THREADS = 60;
const std::string NO_THREAD = "Resource temporarily unavailable";
// How an error line of the main thread begins, up to its message.
const std::string MAIN_ERROR = " ERROR main           ";

struct Ended {
  bool by_itself = false;
  int exit_code = -1;
  std::string err;
  std::string log;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The program on `screen` with `env` added to the environment, behind `limit` (the command that
// sets a limit and runs the rest; none: no limit), in data folders of its own under `data`.
// `on_console` sees standard error as it grows, with the program's id (to end it). Past the hang
// guard the program is killed.
Ended run(const std::vector<std::string>& limit, const test::PrivateXvfb& screen, const std::vector<std::string>& env,
          const fs::path& data, const std::vector<std::string>& args,
          const std::function<void(long, const std::string&)>& on_console = {}) {
  std::vector<std::string> all = limit;
  all.push_back("/usr/bin/env");
  for (const auto& entry : screen.program_env(data)) all.push_back(entry);
  fs::create_directories(data / "home");
  // The program may run as a user of its own: its folders are open to it.
  for (const auto& entry : fs::recursive_directory_iterator(data))
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(data, fs::perms::all, fs::perm_options::add);
  // The tray's single-instance mark goes beside the home of the user the program runs as.
  all.push_back("HOME=" + (data / "home").string());
  all.push_back("XDG_RUNTIME_DIR=");
  all.push_back("XDG_CACHE_HOME=");
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(GLW_PROGRAM);
  all.insert(all.end(), args.begin(), args.end());
  const std::string program = all.front();
  all.erase(all.begin());

  const fs::path err_file = data / "err.txt";
  const test::GuardedResult result = test::run_child_guarded(
      program, all, [&](long pid) { if (on_console) on_console(pid, test::read_text(err_file)); }, err_file);
  return {result.by_itself, result.exit_code, result.err, test::log_of(data / "appdata")};
}

// The log ends as the program's own end leaves it: "done" after exit 0, the error from main after
// exit 1; nothing anywhere says panic.
void expect_own_end(const Ended& end, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(end.by_itself) << "still running at the hang guard\n" << end.err;
  EXPECT_TRUE(end.exit_code == 0 || end.exit_code == 1) << "exit " << end.exit_code << "\n" << end.err;
  EXPECT_FALSE(contains(end.err, "panic")) << end.err;
  EXPECT_FALSE(contains(end.log, "panic")) << end.log;
  const auto log = lines_of(end.log);
  if (log.size() < 2) return;  // no log writer: nothing but the header reached the file
  if (end.exit_code == 0) {
    EXPECT_TRUE(log.back().ends_with(" INFO  main           done")) << end.log;
  } else {
    EXPECT_TRUE(contains(log.back(), MAIN_ERROR)) << end.log;
  }
}

class ProgramRunsOut : public ::testing::Test {
 protected:
  test::TempDir dir;
  int runs = 0;
  fs::path next_data() { return dir / ("run" + std::to_string(++runs)); }
};

// RLIMIT_NPROC counts every thread of a user: the program runs as a user id of its own, with a
// thread count of `threads` (its main thread included).
std::vector<std::string> with_threads(unsigned threads) {
  const std::string user = std::to_string(test::own_user_id());
  return {"/usr/bin/prlimit", "--nproc=" + std::to_string(threads) + ":" + std::to_string(threads), "/usr/bin/setpriv",
          "--reuid=" + user, "--regid=" + user, "--clear-groups"};
}

// Runs under a thread limit, on an Xvfb of the test's own.
class ThreadLimits : public ProgramRunsOut {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as a user of its own";
    xvfb.emplace("640x360x24");
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not come up";
  }
  std::optional<test::PrivateXvfb> xvfb;
  // The leak check stops the program's threads with a thread of its own, which the limit refuses.
  const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};
};

TEST_F(ThreadLimits, EveryThreadStartOfAShareThatFailsEndsItWithItsError) {
  bool whole = false;
  for (unsigned threads = 1; threads <= MOST_THREADS && !whole; ++threads) {
    const Ended end = run(with_threads(threads), *xvfb, env, next_data(), SHARE);
    const std::string what = std::to_string(threads) + " threads";
    expect_own_end(end, what);
    whole = end.exit_code == 0;
    if (end.exit_code != 1) continue;
    const auto log = lines_of(end.log);
    if (log.size() >= 2) {
      // A thread the encoder's check left room for can still be taken by one of ours starting at the
      // same time: x265's own start then fails, and the opening is given up on.
      EXPECT_TRUE(contains(log.back(), NO_THREAD) || contains(log.back(), "it waits for a thread that did not start"))
          << what << ": not ended by a thread start\n" << end.log;
      // The encoder's check says how many threads it needs and how many started: the counts
      // below that all end in the same branch of the check.
      unsigned needed = 0, started = 0;
      if (contains(log.back(), MAIN_ERROR) &&
          std::sscanf(log.back().c_str() + log.back().find(MAIN_ERROR) + MAIN_ERROR.size(),
                      "x265_encoder_open failed with 11: %u threads are needed at once and only %u could start",
                      &needed, &started) == 2 &&
          started + 1 < needed)
        threads += needed - started - 1;
    } else {
      // Without the log's writer only the console can say why, and only with its own thread.
      EXPECT_TRUE(end.err.empty() || contains(end.err, "logging unavailable: spawning the log thread: " + NO_THREAD))
          << what << "\n" << end.err;
    }
  }
  EXPECT_TRUE(whole) << "no share ran whole with up to " << MOST_THREADS << " threads";
}

// The tray's own watches: for end signals, and for a later start's show request. The last run,
// with room for them all, is ended by SIGTERM once the tray is ready.
TEST_F(ThreadLimits, EveryThreadStartOfTheTrayThatFailsEndsItWithItsError) {
  bool ready = false;
  std::vector<std::string> errors;
  for (unsigned threads = 1; threads <= MOST_THREADS && !ready; ++threads) {
    const Ended end = run(with_threads(threads), *xvfb, env, next_data(), {}, [&ready](long pid, const std::string& err) {
      if (!ready && contains(err, " INFO  main           tray ready")) {
        ready = true;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
      }
    });
    const std::string what = std::to_string(threads) + " threads";
    expect_own_end(end, what);
    EXPECT_EQ(end.exit_code, ready ? 0 : 1) << what << "\n" << end.err;
    const auto log = lines_of(end.log);
    if (end.exit_code == 1 && log.size() >= 2 && contains(log.back(), MAIN_ERROR))
      errors.push_back(log.back().substr(log.back().find(MAIN_ERROR) + MAIN_ERROR.size()));
  }
  EXPECT_TRUE(ready) << "no tray came up with up to " << MOST_THREADS << " threads";
  for (const char* thread : {"spawning the end-signal thread: ", "spawning the show-request thread: "}) {
    const bool named = std::any_of(errors.begin(), errors.end(), [&](const std::string& e) {
      return e.starts_with(thread) && contains(e, NO_THREAD);
    });
    EXPECT_TRUE(named) << "no run ended on \"" << thread << "\"";
  }
}

// The allocator refuses every allocation above `mb` MiB.
std::vector<std::string> with_allocations_up_to(unsigned mb) {
  return {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(mb)};
}

TEST_F(ProgramRunsOut, AShareWithoutMemoryForItsBuffersEndsWithAnErrorThatSaysSo) {
  const test::PrivateXvfb small("640x360x24");
  const test::PrivateXvfb large("2560x1600x24");
  ASSERT_FALSE(small.display().empty() || large.display().empty()) << "Xvfb did not come up";
  const struct Case {
    const char* name;
    const test::PrivateXvfb& screen;
    unsigned mb;
    std::string error;
    const char* failing_thread;  // logs the error before main does; nullptr: main alone
  } cases[] = {
      // A send buffer takes 2,140,800 bytes.
      {"the send buffers", small, 2, "allocating the send buffers: out of memory", nullptr},
      // The encoder's picture of 2560x1600 takes 4,096,000 bytes; the send buffers fit.
      {"the encoder's pictures", large, 3, "out of memory for the encoder's pictures", "capture_encode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ended end = run({}, c.screen, with_allocations_up_to(c.mb), next_data(), SHARE);
    expect_own_end(end, c.name);
    EXPECT_EQ(end.exit_code, 1) << end.err;
    const auto log = lines_of(end.log);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with(MAIN_ERROR + c.error)) << end.log;
    if (c.failing_thread) {
      std::string thread = c.failing_thread;
      thread.append(15 - thread.size(), ' ');
      EXPECT_TRUE(contains(end.log, " ERROR " + thread + c.error)) << end.log;
    }
  }
}

}  // namespace
}  // namespace glw
