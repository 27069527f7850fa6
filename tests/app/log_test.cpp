#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "app/log.hpp"
#include "base/utf.hpp"
#include "base/version.hpp"
#include "platform/files.hpp"
#include "platform/threads.hpp"
#include "support/blocking_fifo.hpp"
#include "support/console_echo_access.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// A loaded machine (CI, Wine) can take longer than the usual second to write what is queued;
// the test loggers wait longer, so that one answered flush means everything is written.
constexpr std::chrono::milliseconds TEST_FLUSH_BUDGET{60'000};

// The file's lines after one flush, which must be answered.
std::vector<std::string> flushed_lines(Logger& logger) {
  EXPECT_TRUE(logger.flush()) << "the writer did not answer the flush";
  return lines_of(test::read_text(*logger.file_path()));
}

// The version with its dots escaped, for a regular expression.
std::string version_pattern() { return std::regex_replace(std::string(APP_VERSION), std::regex(R"(\.)"), R"(\.)"); }

// A writer into `folder` without the console copy, with the tests' flush budget.
Logger::Config test_config(const fs::path& folder, LogLevel level = LogLevel::Trace) {
  Logger::Config config;
  config.level = level;
  config.folder = folder;
  config.version = std::string(APP_VERSION);
  config.echo = false;
  config.flush_budget = TEST_FLUSH_BUDGET;
  return config;
}

std::shared_ptr<Logger> make_logger(const fs::path& folder, LogLevel level = LogLevel::Trace, bool start = true,
                                    std::chrono::milliseconds flush_budget = TEST_FLUSH_BUDGET) {
  Logger::Config config = test_config(folder, level);
  config.start_writer = start;
  config.flush_budget = flush_budget;
  auto logger = Logger::create(config);
  EXPECT_TRUE(logger.has_value());
  return *logger;
}

TEST(LogLine, HasTheExactFormat) {
  EXPECT_EQ(format_log_line(1'234'567, LogLevel::Info, "main", "hello"),
            "     1.234 INFO  main           hello\n");
  EXPECT_EQ(format_log_line(0, LogLevel::Error, "capture_encode", "x"), "     0.000 ERROR capture_encode x\n");
  EXPECT_EQ(format_log_line(1'234'567'000'999, LogLevel::Trace, "a_very_long_thread_name", "m"),
            "1234567.000 TRACE a_very_long_thread_name m\n");
  EXPECT_EQ(format_log_line(5'000, LogLevel::Warn, "?", ""), "     0.005 WARN  ?              \n");
}

TEST(LogFiles, RecognisesLogFileNames) {
  struct Case {
    const char* name;
    bool is_log;
  } cases[] = {
      {"glw_20260101_120000.log", true}, {"glw_x.LOG", true}, {"glw_.log", true},  {"glw_a.b.log", true},
      {"glw_", false},                   {"glw_.txt", false}, {"app.log", false},  {"GLW_a.log", false},
      {"glw_log", false},                {"glw_a.logs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_log_file_name(c.name), c.is_log) << c.name;
}

TEST(LogFiles, PrunesToTheNewestFourAndLeavesOtherFiles) {
  test::TempDir dir;
  const char* names[] = {"glw_20260101_000001.log", "glw_20260101_000002.LOG", "glw_20260101_000003.log",
                         "glw_20260101_000004.log", "glw_20260101_000005.log", "glw_20260101_000006.log"};
  for (auto n : names) test::write_text(dir / n, "x");
  test::write_text(dir / "notes.txt", "keep");
  test::write_text(dir / "glw_20200101_000000.txt", "keep");
  prune_log_files(dir.path());
  EXPECT_FALSE(fs::exists(dir / names[0]));
  EXPECT_FALSE(fs::exists(dir / names[1]));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(fs::exists(dir / names[i])) << names[i];
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "glw_20200101_000000.txt"));
  prune_log_files(dir.path());  // four stay four
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(fs::exists(dir / names[i]));
}

TEST(LogFiles, NeverPrunesTheLiveLogOfAnotherInstance) {
  test::TempDir dir;
  for (int i = 1; i <= 6; ++i) test::write_text(dir / ("glw_2026010" + std::to_string(i) + "_000000.log"), "x");
  auto live = create_file(dir / "glw_20260101_000000.log", CreateMode::Truncate);  // the oldest, still written
  ASSERT_TRUE(live.has_value());
  prune_log_files(dir.path());
  EXPECT_TRUE(fs::exists(dir / "glw_20260101_000000.log"));  // in use: skipped
  EXPECT_FALSE(fs::exists(dir / "glw_20260102_000000.log"));
  for (int i = 3; i <= 6; ++i) EXPECT_TRUE(fs::exists(dir / ("glw_2026010" + std::to_string(i) + "_000000.log")));
}

#ifndef _WIN32
TEST(LogFiles, PruningLeavesAFifoNamedLikeALogAlone) {
  test::TempDir dir;
  const fs::path fifo = dir / "glw_20260101_000000.log";  // the oldest name
  ASSERT_TRUE(test::make_fifo(fifo));
  for (int i = 1; i <= 6; ++i) test::write_text(dir / ("glw_2026010" + std::to_string(i) + "_000001.log"), "x");
  EXPECT_TRUE(test::returns_without_waiting_on({fifo}, [&] { prune_log_files(dir.path()); }))
      << "pruning waited on a FIFO";
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Six regular files: the two oldest go.
  EXPECT_FALSE(fs::exists(dir / "glw_20260101_000001.log"));
  EXPECT_FALSE(fs::exists(dir / "glw_20260102_000001.log"));
  for (int i = 3; i <= 6; ++i) EXPECT_TRUE(fs::exists(dir / ("glw_2026010" + std::to_string(i) + "_000001.log")));
}
#endif

TEST(Logger, WritesHeaderAndLinesInOrder) {
  test::TempDir dir;
  auto logger = make_logger(dir.path());
  ASSERT_TRUE(logger->file_path().has_value());
  EXPECT_TRUE(std::regex_match(logger->file_path()->filename().string(), std::regex(R"(glw_\d{8}_\d{6}\.log)")));
  for (int i = 0; i < 100; ++i) logger->log(LogLevel::Info, "line " + std::to_string(i));
  const auto lines = flushed_lines(*logger);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("glintway " + version_pattern() + R"( log, started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << lines[0];
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(R"( {0,5}\d+\.\d{3} INFO  main           line )" +
                                                          std::to_string(i))))
        << lines[i + 1];
}

TEST(Logger, ShowsThreadNames) {
  test::TempDir dir;
  auto logger = make_logger(dir.path());
  std::thread([&] { logger->log(LogLevel::Warn, "unnamed"); }).join();
  std::thread([&] {
    set_current_thread_name("capture_encode");
    logger->log(LogLevel::Debug, "named");
  }).join();
  const auto lines = flushed_lines(*logger);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(10), " WARN  ?              unnamed");
  EXPECT_EQ(lines[2].substr(10), " DEBUG capture_encode named");
}

TEST(Logger, LevelAboveTheMaximumIsDiscarded) {
  test::TempDir dir;
  auto logger = make_logger(dir.path(), LogLevel::Off);
  EXPECT_FALSE(logger->enabled(LogLevel::Error));
  logger->log(LogLevel::Error, "nothing");
  EXPECT_TRUE(logger->flush());
  EXPECT_EQ(lines_of(test::read_text(*logger->file_path())).size(), 1u);  // the header only

  test::TempDir dir2;
  auto warn_only = make_logger(dir2.path(), LogLevel::Warn);
  warn_only->log(LogLevel::Info, "no");
  warn_only->log(LogLevel::Warn, "yes");
  const auto lines = flushed_lines(*warn_only);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("yes"), std::string::npos);
}

TEST(Logger, CountsAndReportsDroppedLines) {
  test::TempDir dir;
  auto logger = make_logger(dir.path(), LogLevel::Info, /*start=*/false);
  for (int i = 0; i < 4096 + 7; ++i) logger->log(LogLevel::Info, "x");
  logger->start_writer();
  const auto lines = flushed_lines(*logger);
  ASSERT_EQ(lines.size(), 1u + 4096 + 1);
  // The writer reports the loss right after the first message it handles.
  EXPECT_EQ(lines[2], "7 log lines dropped: queue full");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "7 log lines dropped: queue full"), 1);
}

TEST(Logger, FlushGivesUpWhenNoWriterAnswers) {
  // The budget is the program's one second. The real clock only bounds the wait from above,
  // far beyond the budget, so that a slow machine cannot fail the test but a hang does.
  constexpr auto budget = std::chrono::seconds(1);
  constexpr auto hang = std::chrono::seconds(10);
  struct Case {
    const char* name;
    int lines;  // logged before the flush, with no writer running
  } cases[] = {
      {"room left in the queue", 10},
      {"the queue full", 5000},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto logger = make_logger(dir.path(), LogLevel::Info, /*start=*/false, budget);
    for (int i = 0; i < c.lines; ++i) logger->log(LogLevel::Info, "x");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(logger->flush()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, hang) << c.name;
  }
}

// Polls the file until it holds `part` or a generous bound passes (a hang, not a time limit).
bool file_comes_to_hold(const fs::path& path, const std::string& part) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (test::read_text(path).find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Logger, ALineReachesTheFileWithoutAFlushOnceTheQueueRunsEmpty) {
  test::TempDir dir;
  auto logger = make_logger(dir.path());
  logger->log(LogLevel::Info, "first");
  EXPECT_TRUE(file_comes_to_hold(*logger->file_path(), "first\n"));
  logger->log(LogLevel::Warn, "second");
  EXPECT_TRUE(file_comes_to_hold(*logger->file_path(), "second\n"));
}

TEST(Logger, StopsWritingTheFileAtItsSizeCapAndSaysSoOnce) {
  test::TempDir dir;
  Logger::Config config = test_config(dir.path(), LogLevel::Info);
  config.file_size_cap = 1000;
  auto logger = *Logger::create(config);
  for (int i = 0; i < 100; ++i) logger->log(LogLevel::Info, fmt::format("line {:03}", i));
  const auto lines = flushed_lines(*logger);
  std::size_t kept = 0;
  for (const auto& l : lines) kept += l.size() + 1;
  ASSERT_GE(lines.size(), 3u);
  const std::string notice = "log file size limit of 1000 bytes reached; later lines other than errors go to standard error only";
  EXPECT_EQ(lines.back(), notice);
  const std::size_t line_size = format_log_line(0, LogLevel::Info, "main", "line 000").size();
  EXPECT_LE(kept - (notice.size() + 1), 1000u);  // every line before the notice fits the cap
  EXPECT_GT(kept - (notice.size() + 1) + line_size, 1000u);  // and the next line would not have
  EXPECT_EQ(std::count(lines.begin(), lines.end(), notice), 1);
  // Later lines, even after a flush, stay out of the file.
  logger->log(LogLevel::Info, "after the cap");
  EXPECT_EQ(flushed_lines(*logger), lines);
}

#ifndef _WIN32
TEST(Logger, AStandardErrorNobodyReadsDoesNotHoldBackTheFile) {
  test::TempDir dir;
  std::shared_ptr<Logger> logger;
  std::string file_text;
  const bool returned = test::returns_with_standard_error_unread([&] {
    Logger::Config config = test_config(dir.path(), LogLevel::Info);
    config.echo = true;
    logger = *Logger::create(config);
    for (int i = 0; i < 100; ++i) logger->log(LogLevel::Warn, "config: " + std::string(1000, 'w'));
    logger->log(LogLevel::Info, "landing page ready");
    EXPECT_TRUE(logger->flush());
    file_text = test::read_text(*logger->file_path());
  });
  EXPECT_TRUE(returned) << "the log file waited on standard error";
  EXPECT_NE(file_text.find("landing page ready\n"), std::string::npos) << "the line after the warnings is not in the file";
  logger.reset();
}
#endif

// The file's size in bytes after one answered flush.
std::size_t flushed_size(Logger& logger) {
  std::size_t bytes = 0;
  for (const auto& l : flushed_lines(logger)) bytes += l.size() + 1;
  return bytes;
}

// A file past its cap of 1000 bytes with a reserve of 400, of which the last 150 are the
// crash report's alone.
Logger::Config capped_config(const fs::path& folder) {
  Logger::Config config = test_config(folder, LogLevel::Info);
  config.file_size_cap = 1000;
  config.file_size_reserve = 400;
  config.file_panic_reserve = 150;
  return config;
}

TEST(Logger, PastTheSizeCapErrorsStillReachTheFileUntilTheirPartOfTheReserveIsUsed) {
  test::TempDir dir;
  auto logger = *Logger::create(capped_config(dir.path()));
  for (int i = 0; i < 100; ++i) logger->log(LogLevel::Info, fmt::format("line {:03}", i));
  logger->log(LogLevel::Error, "capture_encode stopped: boom");
  logger->log(LogLevel::Warn, "ordinary after the cap");
  const auto lines = flushed_lines(*logger);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_NE(lines.back().find("ERROR main           capture_encode stopped: boom"), std::string::npos) << lines.back();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ordinary after the cap") != std::string::npos; }),
            0);
  // Errors stop once their part is used: the file never grows past the cap and that part.
  for (int i = 0; i < 50; ++i) logger->log(LogLevel::Error, fmt::format("error {:03}", i));
  const std::size_t bytes = flushed_size(*logger);
  const std::size_t error_size = format_log_line(0, LogLevel::Error, "main", "error 000").size();
  EXPECT_LE(bytes, 1250u);
  EXPECT_GT(bytes + error_size, 1250u) << "the next error line would have fit";
}

// A runaway error logger, the likeliest way to reach the cap, has used all the reserve it may:
// the crash report still goes in, whole.
TEST(Logger, ARunawayErrorLoggerLeavesRoomForTheCrashReport) {
  test::TempDir dir;
  auto logger = *Logger::create(capped_config(dir.path()));
  for (int i = 0; i < 100; ++i) logger->log(LogLevel::Error, fmt::format("runaway {:03}", i));
  // Where the errors stop is the test above's point; here only that they filled what they may.
  const std::size_t error_size = format_log_line(0, LogLevel::Error, "main", "runaway 000").size();
  ASSERT_GT(flushed_size(*logger) + error_size, 1250u) << "the runaway did not use up the errors' reserve";
  const std::string report = "panic: boom\n   0: glw::fault\n   1: main";
  EXPECT_TRUE(logger->log_panic(report));
  const std::string text = test::read_text(*logger->file_path());
  EXPECT_NE(text.find("ERROR main           " + report + "\n"), std::string::npos) << text;
  EXPECT_LE(text.size(), 1400u);
}

// The queue is full (a runaway logger and a writer that has fallen behind): the report waits
// for room instead of being dropped like an ordinary line. The writer starts only once the
// report is on its way, far sooner than the writer thread can free room.
TEST(Logger, TheCrashReportWaitsForRoomInAFullQueue) {
  test::TempDir dir;
  auto logger = make_logger(dir.path(), LogLevel::Info, /*start=*/false);
  for (int i = 0; i < 4096 + 7; ++i) logger->log(LogLevel::Error, "runaway");
  std::atomic<bool> offering{false};
  bool reported = false;
  std::thread crashing([&] {
    offering = true;
    reported = logger->log_panic("panic: boom");
  });
  while (!offering) std::this_thread::yield();
  logger->start_writer();
  crashing.join();
  EXPECT_TRUE(reported);
  const auto lines = flushed_lines(*logger);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "7 log lines dropped: queue full"), 1) << "the report was dropped";
  EXPECT_NE(lines.back().find(" ERROR "), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" panic: boom"), std::string::npos) << lines.back();
}

// A thread that ended inside the console copy left its lock held. The crash report still
// reaches the file, and the crash report's flush returns: nothing on that path waits long for
// the lock, and the console gets the report only if the lock comes in time.
TEST(Logger, ACrashReportReachesTheFileWhileTheConsolesLockIsHeld) {
  test::TempDir dir;
  std::mutex console_mutex;
  std::string console_text;
  Logger::Config config = test_config(dir.path(), LogLevel::Info);
  config.console = std::make_shared<ConsoleEcho>(64, [&](std::string_view line, std::uint8_t) -> IoResult<void> {
    std::lock_guard lock(console_mutex);
    console_text += line;
    return {};
  });
  // Well beyond a slow machine's flush, short enough that a flush held up by the lock fails
  // soon rather than at the hang guard.
  config.flush_budget = std::chrono::seconds(10);
  auto logger = *Logger::create(config);
  logger->log(LogLevel::Info, "before");
  ASSERT_TRUE(logger->flush());

  test::HeldConsoleLock held(*config.console);
  bool reported = false;
  std::string file_text;
  const bool returned = test::returns_by_itself([&] {
    reported = logger->log_panic("panic: boom\n   0: main");
    file_text = test::read_text(*logger->file_path());
  }, [&] { held.let_go(); });
  held.let_go();
  EXPECT_TRUE(returned) << "the crash report waited on the console's lock";
  EXPECT_TRUE(reported) << "the crash report's flush was not answered";
  EXPECT_NE(file_text.find(" ERROR ?              panic: boom\n   0: main\n"), std::string::npos) << file_text;
  // What the console still gets once the lock is free is written before its text goes.
  EXPECT_TRUE(config.console->wait_written(test::HANG_GUARD));
}

TEST(Logger, SecondStartInTheSameSecondGetsASuffix) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A folder per attempt: an earlier attempt's files, pruned to the newest few, would change
    // which names are free.
    test::TempDir dir;
    auto a = make_logger(dir.path());
    auto b = make_logger(dir.path());
    const auto na = a->file_path()->stem().string();
    const auto nb = b->file_path()->stem().string();
    if (nb.substr(0, na.size()) != na) continue;  // the clock ticked over between them
    EXPECT_EQ(nb, na + "_2");
    return;
  }
  FAIL() << "never started twice within one second";
}

TEST(Logger, FolderThatCannotBeCreatedMeansConsoleOnly) {
  test::TempDir dir;
  test::write_text(dir / "file", "x");
  auto logger = make_logger(dir / "file" / "logs");
  EXPECT_FALSE(logger->file_path().has_value());
  const std::string why = "cannot create the folder " + path_to_utf8(dir / "file" / "logs") + ": ";
  EXPECT_TRUE(logger->no_file_reason().starts_with(why)) << logger->no_file_reason();
  logger->log(LogLevel::Info, "still fine");
  logger->flush();
}

TEST(ProcessLogger, InitialisesOnce) {
  test::TempDir dir;
  LogOptions options;
  options.folder = dir.path();
  options.version = std::string(APP_VERSION);
  options.echo = false;
  options.flush_budget = TEST_FLUSH_BUDGET;
  auto first = init_logging(options);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  GLW_INFO("through the facade {}", 42);
  EXPECT_TRUE(flush_log());
  EXPECT_NE(test::read_text(**first).find("INFO  main           through the facade 42"), std::string::npos);
  auto second = init_logging(options);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "logger already initialized");
}

}  // namespace
}  // namespace glw
