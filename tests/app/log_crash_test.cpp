// The crash report on its way out: every line ahead of it reaches the console or is counted,
// it reaches the file although the console's lock is held, and its waits share one budget.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>

#include "app/buffered_writer.hpp"
#include "app/log.hpp"
#include "base/version.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "support/console_echo_access.hpp"
#include "support/fake_clock.hpp"
#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

// A loaded machine (CI, Wine) can take long to write what is queued: the writer's answer to a
// crash report is waited for up to this long.
constexpr std::chrono::milliseconds CRASH_FLUSH_BUDGET{60'000};

Logger::Config crash_config(const fs::path& folder, std::shared_ptr<ConsoleEcho> console) {
  Logger::Config config;
  config.level = LogLevel::Info;
  config.folder = folder;
  config.version = std::string(APP_VERSION);
  config.echo = true;
  config.flush_budget = CRASH_FLUSH_BUDGET;
  config.console = std::move(console);
  return config;
}

// Polls until `done` holds or the hang guard passes (a hang, not a time limit).
bool comes_true(const std::function<bool()>& done) { return test::comes_true(done, std::chrono::milliseconds(1)); }

bool file_holds(const std::optional<fs::path>& path, const std::string& part) {
  return path && test::read_text(*path).find(part) != std::string::npos;
}

// The console's lines by kind, and the lines its notices say it dropped.
struct ConsoleTally {
  int headers = 0, lines = 0, reports = 0, other = 0;
  std::uint64_t dropped = 0;
};

ConsoleTally tally_console(const std::string& text) {
  static const std::regex dropped("(\\d+) log lines dropped: console blocked");
  ConsoleTally t;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    const std::string line = text.substr(start, lf - start);
    start = lf == std::string::npos ? text.size() : lf + 1;
    std::smatch m;
    if (line.starts_with("glintway ")) ++t.headers;
    else if (line.find(" INFO  main           line ") != std::string::npos) ++t.lines;
    else if (line.find(" ERROR ?              panic: boom") != std::string::npos) ++t.reports;
    else if (std::regex_match(line, m, dropped)) t.dropped += std::stoull(m[1].str());
    else ++t.other;
  }
  return t;
}

// A crash right after a burst of lines, many times over: the writer still works through the
// burst while the report is on its way, and the console's own thread takes its lock for every
// line it writes. Every line reaches the console or is counted in its notices, and the report
// reaches it. When the writer already waits for a lock that a thread stopped inside, the report
// still reaches the file and its caller returns; the console then shows only the counts.
TEST(LoggerCrash, EveryLineBeforeACrashIsShownOnTheConsoleOrCounted) {
  struct Case {
    const char* name;
    int lines;
    bool file;
    bool writer_waits;  // for the console's lock, held by a thread stopped inside it
    int rounds;
  } cases[] = {
      {"200 lines, a log file", 200, true, false, 20},
      {"2000 lines, a log file", 2000, true, false, 10},
      {"2000 lines, no log file", 2000, false, false, 10},
      {"the writer already waits for the console's lock", 1, true, true, 3},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(::testing::Message() << c.name << ", round " << round);
      test::TempDir dir;
      test::write_text(dir / "file", "x");
      test::CollectedConsole shown;
      // Room for every line: here the console drops only what does not get its lock in time.
      auto console = std::make_shared<ConsoleEcho>(4 * LOG_QUEUE_CAPACITY, shown.writer());
      auto logger = *Logger::create(crash_config(c.file ? dir.path() : dir / "file" / "logs", console));
      ASSERT_EQ(logger->file_path().has_value(), c.file);
      std::optional<test::HeldConsoleLock> held;
      if (c.writer_waits) {
        held.emplace(*console);
        // Longer than the file's buffer, the line goes to the file at once; once it is there,
        // the writer is on its way to the console's lock.
        const std::string waiting = "line 0 " + std::string(BufferedWriter::CAPACITY, 'w');
        logger->log(LogLevel::Info, waiting);
        ASSERT_TRUE(comes_true([&] { return file_holds(logger->file_path(), waiting); }));
      } else {
        for (int i = 0; i < c.lines; ++i) logger->log(LogLevel::Info, fmt::format("line {}", i));
      }
      bool answered = false;
      const bool returned = test::returns_by_itself([&] { answered = logger->log_panic("panic: boom"); },
                                                    [&] {
                                                      if (held) held->let_go();
                                                    });
      if (held) held->let_go();
      ASSERT_TRUE(returned) << "the crash report waited for the console's lock";
      EXPECT_TRUE(answered) << "the writer did not answer the crash report";
      if (c.file) {
        EXPECT_TRUE(file_holds(logger->file_path(), " ERROR ?              panic: boom\n"));
      }
      ASSERT_TRUE(console->wait_written(test::HANG_GUARD));
      const std::string text = shown.text();
      const ConsoleTally t = tally_console(text);
      EXPECT_EQ(t.other, 0) << text;
      EXPECT_EQ(t.headers + t.lines + t.reports + t.dropped, static_cast<std::uint64_t>(c.lines) + 2)
          << "shown: " << t.headers << " header, " << t.lines << " lines, " << t.reports << " report; counted "
          << t.dropped;
      if (!c.writer_waits) {
        EXPECT_EQ(t.reports, 1) << "the report did not reach the console";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The report's waits share one budget, on a clock that moves only when the test moves it. The
// queue is full and its writer starts only late in the budget; the console's lock is held, so
// that once the report is in the file the writer waits for that lock for the report's own wait,
// well past the budget. Past the budget, but before that wait ends, the caller has returned:
// the wait for room took from the same budget as the wait for the answer.
TEST(LoggerCrash, TheCrashReportsWaitsShareOneBudget) {
  test::FakeClock clock;
  const std::chrono::microseconds report_wait = ConsoleEcho::REPORT_LOCK_WAIT;
  const std::chrono::microseconds budget = 4 * report_wait;
  test::TempDir dir;
  auto console = std::make_shared<ConsoleEcho>(
      64, [](std::string_view, std::uint8_t) -> IoResult<void> { return {}; }, clock);
  Logger::Config config = crash_config(dir.path(), console);
  config.flush_budget = std::chrono::duration_cast<std::chrono::milliseconds>(budget);
  config.clock = &clock;
  config.start_writer = false;
  auto logger = *Logger::create(config);
  for (std::size_t i = 0; i < LOG_QUEUE_CAPACITY + 10; ++i) logger->log(LogLevel::Info, "line");

  std::optional<test::HeldConsoleLock> held(std::in_place, *console);
  auto crash = std::async(std::launch::async, [&] { return logger->log_panic("panic: boom"); });
  // Hurried once the budget is counted.
  ASSERT_TRUE(comes_true([&] { return ConsoleEchoAccess::hurried(*console); }));
  // Late in the budget the writer starts; the lines ahead of the report have had their share of
  // the budget on the way to the console and go by, so room comes and the report reaches the file.
  clock.advance_us(static_cast<std::uint64_t>((budget - report_wait / 2).count()));
  logger->start_writer();
  const bool in_file = comes_true([&] { return file_holds(logger->file_path(), "panic: boom\n"); });
  EXPECT_TRUE(in_file) << "the report never reached the file";
  // Past the budget, not past the report's wait for the console.
  clock.advance_us(static_cast<std::uint64_t>((report_wait * 3 / 4).count()));
  const bool returned = crash.wait_for(test::HANG_GUARD) == std::future_status::ready;
  if (!returned) clock.advance_us(3'600'000'000);
  held.reset();
  EXPECT_TRUE(returned) << "the crash report waited beyond its one budget";
  EXPECT_FALSE(crash.get()) << "the writer cannot have answered";
  // The writer goes on and answers; the clock outlives everything that reads it.
  bool flushed = false;
  EXPECT_TRUE(test::returns_by_itself([&] { flushed = logger->flush(); }, [&] { clock.advance_us(1000); }));
  EXPECT_TRUE(flushed);
}

// When the writer's thread could not start, nothing would ever make room in the queue or answer:
// neither a flush nor the crash report waits for it, even on a clock that stands still.
TEST(LoggerCrash, WithoutAWriterNeitherFlushNorTheCrashReportWaits) {
  struct Case {
    const char* name;
    bool report;
    std::size_t lines;
  } cases[] = {
      {"a flush, room in the queue", false, 10},
      {"a flush, the queue full", false, LOG_QUEUE_CAPACITY + 10},
      {"the crash report, room in the queue", true, 10},
      {"the crash report, the queue full", true, LOG_QUEUE_CAPACITY + 10},
  };
  for (const auto& c : cases) {
    test::FakeClock clock;
    test::TempDir dir;
    Logger::Config config = crash_config(dir.path(), nullptr);
    config.echo = false;
    config.clock = &clock;
    auto logger = [&] {
      const ThreadStartRefusal refusal(IoError::other("Resource temporarily unavailable"));
      return *Logger::create(config);
    }();
    ASSERT_TRUE(logger->writer_error().has_value()) << c.name << ": the failed start is not kept";
    EXPECT_EQ(logger->writer_error()->text, "Resource temporarily unavailable") << c.name;
    for (std::size_t i = 0; i < c.lines; ++i) logger->log(LogLevel::Info, "line");
    bool answered = true;
    EXPECT_TRUE(test::returns_by_itself([&] { answered = c.report ? logger->log_panic("panic: boom") : logger->flush(); },
                                        [&] { clock.advance_us(3'600'000'000); }))
        << c.name << ": waited for a writer that never started";
    EXPECT_FALSE(answered) << c.name;
  }
}

}  // namespace
}  // namespace glw
