// The crash report where nothing else can be counted on: the memory used up, the heap broken
// under the allocator's own lock, a thread's stack overflowed. Each crash runs in crash_child (the
// logger and the crash hook as the program installs them, built without sanitizers), ended by the
// test should it hang.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "support/child_process.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

std::string log_in(const fs::path& folder) {
  std::string log;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) log += test::read_text(it->path());
  return log;
}

TEST(CrashReport, ReachesTheLogWithTheMemoryUsedUpTheHeapBrokenOrAThreadsStackOverflowed) {
  const struct Case {
    const char* how;
    const char* thread;
  } cases[] = {{"memory", "main"}, {"heap", "main"}, {"overflow", "deep"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    test::TempDir dir;
    const auto give_up = std::chrono::steady_clock::now() + test::HANG_GUARD;
    bool killed = false;
    const auto result = test::run_child(GLW_CRASH_CHILD, {c.how, dir.path().string()}, [&](long pid) {
      if (!killed && std::chrono::steady_clock::now() >= give_up) {
        test::kill_at_once(pid);
        killed = true;
      }
    });
    const std::string log = log_in(dir.path());
    EXPECT_FALSE(killed) << "the crash still ran at the hang guard\n" << log;
    EXPECT_EQ(result.exit_code, 128 + SIGSEGV) << result.out << result.err << log;
    const std::string line = std::string(" ERROR ") + c.thread + std::string(15 - std::string(c.thread).size(), ' ') +
                             "panic: fatal signal SIGSEGV (11) at address 0x";
    const auto report = log.find(line);
    if (report == std::string::npos) {
      ADD_FAILURE() << "no report in the log:\n" << log;
      continue;
    }
    // The backtrace follows on lines of its own, "   0: ..." first.
    EXPECT_TRUE(std::regex_search(log.substr(report), std::regex("\n +0: [^\n]+\n +1: "))) << log;
  }
}

}  // namespace
}  // namespace glw
