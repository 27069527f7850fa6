// The crash report where nothing else can be counted on: the memory used up, the heap broken
// under the allocator's own lock, a thread's stack overflowed (a named thread's, and one that
// start_thread started and that never named itself). Each crash runs in crash_child (the
// logger and the crash hook as the program installs them, built without sanitizers), ended by the
// test should it hang.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

TEST(CrashReport, ReachesTheLogWithTheMemoryUsedUpTheHeapBrokenOrAThreadsStackOverflowed) {
  const struct Case {
    const char* how;
    const char* thread;
  } cases[] = {{"memory", "main"}, {"heap", "main"}, {"overflow", "deep"}, {"overflow unnamed", "?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    test::TempDir dir;
    const auto result = test::run_child_guarded(GLW_CRASH_CHILD, {c.how, dir.path().string()});
    const std::string log = test::texts_in(dir.path());
    EXPECT_TRUE(result.by_itself) << "the crash still ran at the hang guard\n" << log;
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
