// Standard error that fails: its lines are dropped and counted, the program goes on, and the
// log file, the one place that can still be read, names the failure once and gives the total.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "base/version.hpp"
#include "support/failing_standard_error.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> out;
  const std::string text = test::read_text(path);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(LoggerStandardError, LinesItRefusesAreCountedInTheLogFile) {
  struct Case {
    const char* name;
    test::StandardErrorFault fault;
    const char* error;  // part of the error's text
  } cases[] = {
      {"open for reading only", test::StandardErrorFault::ReadOnly, "(os error"},
      {"a pipe whose reader is gone", test::StandardErrorFault::ReaderGone, "(os error"},
#ifndef _WIN32
      {"a full disk", test::StandardErrorFault::DiskFull, "No space left on device"},
#endif
  };
  constexpr int lines = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto console = make_console_echo();
    Logger::Config config;
    config.level = LogLevel::Info;
    config.folder = dir.path();
    config.version = std::string(APP_VERSION);
    config.echo = true;
    config.flush_budget = std::chrono::seconds(60);
    config.console = console;
    test::FailingStandardError failing(c.fault);
    ASSERT_TRUE(failing.ok());
    auto logger = *Logger::create(config);
    const std::string named = "standard error failed (";
    // The header and each line fail; every one has met standard error before the flush, so the
    // total is the whole count. The logger goes on: a later line is counted too, and the
    // failure is named only once.
    for (int round = 0; round < 2; ++round) {
      const int sent = round == 0 ? lines : 1;
      for (int i = 0; i < sent; ++i) logger->log(LogLevel::Info, "line " + std::to_string(i));
      ASSERT_TRUE(console->wait_written(test::HANG_GUARD));
      EXPECT_TRUE(logger->flush());
      const std::uint64_t failed = static_cast<std::uint64_t>(lines + 1 + round);
      EXPECT_EQ(console->failed_writes(), failed);
      const auto file = file_lines(*logger->file_path());
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(count_starting(file, named), 1u) << test::read_text(*logger->file_path());
      for (const auto& l : file) {
        if (l.starts_with(named)) {
          EXPECT_NE(l.find(c.error), std::string::npos) << l;
        }
      }
      EXPECT_EQ(file.back(), std::to_string(failed) + " lines in all did not reach standard error");
    }
  }
}

}  // namespace
}  // namespace glw
