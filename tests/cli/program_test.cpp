// Runs the built program (and the probe with stand-in modes) as child processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/args.hpp"
#include "cli_cases.hpp"
#include "platform/single_instance.hpp"
#include "program_fixture.hpp"

namespace glw {
namespace {

TEST_F(ProgramTest, UsageErrorsPrintMessageBlankLineAndUsageAndExitWithTwo) {
  for (const auto& c : test::usage_error_cases()) {
    const ChildRun r = glintway(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.err, c.message + "\n\n" + test::USAGE_TEXT + "\n") << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.log, "") << shown;  // logging has not started
  }
}

#ifndef _WIN32
TEST_F(ProgramTest, AnArgumentThatIsNotUtf8IsAUsageError) {
  const ChildRun r = glintway({"--trace", "t\xff.csv"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "argument is not UTF-8: t\xEF\xBF\xBD.csv\n\n" + test::USAGE_TEXT + "\n");
}
#endif

// A capture that cannot start (here: a monitor that is not there, or no display at all) ends
// the share: the capture thread logs its error, main logs it once more and the code is 1.
TEST_F(ProgramTest, AShareWhoseCaptureCannotStartEndsWithCodeOne) {
  const ChildRun r = glintway({"--monitor", "5", "--duration", "10", "--no-audio", "--bind", "127.0.0.1", "--port", "0"});
  EXPECT_EQ(r.exit_code, 1) << r.log;
  const std::regex failed(" ERROR capture_encode +(.+)\n");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(r.log, found, failed)) << r.log;
  EXPECT_TRUE(contains(r.log, line("ERROR", "main", found[1].str()))) << r.log;
  EXPECT_FALSE(contains(r.log, "--duration of 10 s reached")) << r.log;
  EXPECT_FALSE(contains(r.log, "done")) << r.log;
}

// The console shows the whole invite link (a headless user copies it from there); the log
// file gets the link with its token left out.
TEST_F(ProgramTest, AShareShowsItsInviteOnTheConsoleButNeverWritesTheTokenToTheLog) {
  const ChildRun r = glintway({"--duration", "1", "--no-audio"});
  std::smatch found;
  ASSERT_TRUE(std::regex_search(r.err, found, std::regex("invite link: https://glintway\\.example/#([0-9a-f]{32})\n")))
      << r.err;
  EXPECT_FALSE(contains(r.log, found[1].str())) << r.log;
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "invite link: https://glintway.example/#<token>"))) << r.log;
}

// A --bitrate beyond the encoder's range is lowered to its top with a warning before the
// share starts, instead of reaching the encoder as given.
TEST_F(ProgramTest, ABitrateAboveTheEncodersRangeIsClampedWithAWarning) {
  const ChildRun r = glintway({"--bitrate", "4000000", "--monitor", "5", "--duration", "10", "--no-audio", "--bind",
                               "127.0.0.1", "--port", "0"});
  const std::string warning = "--bitrate 4000000 kbps is above the encoder's 500000; using 500000";
  EXPECT_TRUE(contains(r.log, line("WARN", "main", warning))) << r.log;
  const ChildRun top = glintway({"--bitrate", "500000", "--monitor", "5", "--duration", "10", "--no-audio", "--bind",
                                 "127.0.0.1", "--port", "0"});
  EXPECT_FALSE(contains(top.log, "--bitrate")) << top.log;
}

// --no-audio: the share says "audio: off" once and no sound thread ever logs.
TEST_F(ProgramTest, NoAudioSaysSoAndStartsNoSoundThread) {
  const ChildRun r = glintway({"--duration", "1", "--no-audio"});
  EXPECT_TRUE(contains(r.log, line("INFO", "main", "audio: off"))) << r.log;
  EXPECT_EQ(r.log.find("audio: off"), r.log.rfind("audio: off")) << r.log;
  EXPECT_FALSE(contains(r.log, " audio_capture ")) << r.log;
}

TEST_F(ProgramTest, DurationEndsAnErrorFreeRun) {
  const ChildRun r = run(GLW_PROBE, {"--duration", "2"});
  EXPECT_EQ(r.exit_code, 0) << r.log;
  const auto reached = r.log.find(line("INFO", "duration", "--duration of 2 s reached; stopping"));
  const auto done = r.log.find(line("INFO", "main", "done"));
  ASSERT_NE(reached, std::string::npos) << r.log;
  ASSERT_NE(done, std::string::npos) << r.log;
  EXPECT_LT(reached, done);
  EXPECT_EQ(done + line("INFO", "main", "done").size() - 1, r.log.rfind('\n'));  // the last line
}

TEST_F(ProgramTest, AFailedModeLogsItsErrorOnceAndNoDone) {
  const ChildRun r = run(GLW_PROBE, {test::JOIN_LINK});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.log.ends_with(line("ERROR", "main", "viewer stand-in failed"))) << r.log;
  EXPECT_FALSE(contains(r.log, "done")) << r.log;
}

#ifndef _WIN32
// A run that failed while its --duration timer slept, in a process that is still there when the
// timer wakes: the timer says nothing, and the run's error stays the log's last line.
TEST_F(ProgramTest, ADurationTimerThatWakesAfterTheRunEndedSaysNothing) {
  const test::ScopedEnv outlive("GLW_PROBE_OUTLIVE_TIMER", "1");
  const ChildRun r = run(GLW_PROBE, {"--duration", "1", test::JOIN_LINK});
  EXPECT_EQ(r.exit_code, 1) << r.log;
  EXPECT_FALSE(contains(r.log, "--duration of 1 s reached")) << r.log;
  EXPECT_TRUE(r.log.ends_with(line("ERROR", "main", "viewer stand-in failed"))) << r.log;
  EXPECT_FALSE(contains(r.err, "--duration of 1 s reached")) << r.err;
}
#endif

TEST_F(ProgramTest, ConfigWarningsAreLoggedAndFollowTheLogFileLine) {
  const ChildRun r = run(GLW_PROBE, {"--console", "--log-level", "info"}, {}, [](const fs::path& data) {
    fs::create_directories(data / "glintway");
    test::write_text(data / "glintway" / "config.ini", "port = 0\n");
  });
  EXPECT_EQ(r.exit_code, 0);
  const auto logging = r.log.find(" logging to ");
  const auto warning = r.log.find("config: ");
  ASSERT_NE(warning, std::string::npos) << r.log;
  EXPECT_LT(logging, warning);
  EXPECT_TRUE(contains(r.log, "config.ini: line 1: `port = 0` is not a valid value; using the default\n")) << r.log;
}

struct CrashCase {
  const char* how;
  const char* description;
  const char* thread = "main";
};

// Two threads that crash together make one report, which reaches the file: the second waits
// for it instead of ending the process while it is on its way. The report reaches it with every
// allocation failing too, and from a thread whose stack overflowed.
TEST_F(ProgramTest, AFatalErrorLogsPanicWithABacktrace) {
  const CrashCase cases[] = {
      {"exception", "panic: uncaught exception: probe failure\n"},
      {"two exceptions", "panic: uncaught exception: probe failure\n", "?"},
#ifdef _WIN32
      {"fault", "panic: unhandled exception 0x"},
      {"two faults", "panic: unhandled exception 0x", "?"},
      {"fault without memory", "panic: unhandled exception 0x"},
      // No overflow: Wine leaves the handler after a stack overflow a page at most, whatever room
      // the thread kept back for it.
#else
      {"fault", "panic: fatal signal SIGSEGV (11) at address 0x"},
      {"two faults", "panic: fatal signal SIGSEGV (11) at address 0x", "?"},
      {"fault without memory", "panic: fatal signal SIGSEGV (11) at address 0x"},
      {"overflow", "panic: fatal signal SIGSEGV (11) at address 0x", "deep"},
#endif
  };
  for (const auto& c : cases) {
    test::set_env("GLW_PROBE_CRASH", c.how);
    const ChildRun r = run(GLW_PROBE, {"--duration", "20"});
    test::unset_env("GLW_PROBE_CRASH");
    EXPECT_NE(r.exit_code, 0) << c.how;
    std::string report = line("ERROR", c.thread, c.description);
    report.pop_back();  // the description's start only
    const auto panic = r.log.find(report);
    if (panic == std::string::npos) {
      ADD_FAILURE() << c.how << ": no report in the log file:\n" << r.log;
      continue;
    }
    EXPECT_EQ(r.log.find("panic:", panic + report.size()), std::string::npos) << "reported twice: " << r.log;
    // The backtrace follows on lines of its own, "   0: ..." first.
    EXPECT_TRUE(std::regex_search(r.log.substr(panic), std::regex("\n +0: [^\n]+\n +1: "))) << r.log;
    EXPECT_FALSE(contains(r.log, "done"));
  }
}

#ifndef _WIN32
TEST_F(ProgramTest, TerminationSignalsStopTheRunInOrder) {
  for (int sig : {SIGINT, SIGTERM}) {
    bool sent = false;
    const ChildRun r = run(GLW_PROBE, {"--monitor", "0"}, [&](long pid) {
      // The stand-in marks its start with a file; the log is written in blocks.
      if (!sent && fs::exists(dir / ("run" + std::to_string(runs)) / "host-running")) {
        ::kill(static_cast<pid_t>(pid), sig);
        sent = true;
      }
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.exit_code, 0) << sig;
    EXPECT_TRUE(r.log.ends_with(line("INFO", "main", "done"))) << r.log;
  }
}
#endif

}  // namespace
}  // namespace glw
