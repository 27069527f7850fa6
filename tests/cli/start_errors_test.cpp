// The real program given what it cannot use: an X display that is not there, a data folder it
// cannot make, a log file it cannot write. Each error and warning says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.hpp"
#include "program_fixture.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace glw {
namespace {

// A share on loopback without sound; without a display (and under Wine, which has no desktop
// duplication) it ends at once.
const std::vector<std::string> BRIEF_SHARE = {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--duration", "10"};
const std::string CONSOLE_ONLY = "; logging to the console only";

// The console's text for a failure message, without the line that shows the whole invite link.
std::string shown(const std::string& err) {
  std::string out;
  std::size_t start = 0;
  while (start < err.size()) {
    const auto end = std::min(err.find('\n', start), err.size() - 1) + 1;
    if (err.compare(start, 12, "invite link:") != 0) out.append(err, start, end - start);
    start = end;
  }
  return out;
}

// The rest of the console's warning line that begins with `start`; nothing when none does.
std::optional<std::string> warning_after(const std::string& err, const std::string& start) {
  std::string wanted = line("WARN", "main", start);
  wanted.pop_back();  // the line feed
  const auto at = err.find(wanted);
  if (at == std::string::npos) return std::nullopt;
  const auto rest = at + wanted.size();
  return err.substr(rest, err.find('\n', rest) - rest);
}

class StartErrors : public ProgramTest {
 protected:
  // The program with LOCALAPPDATA as given (the fixture's own runs get a folder of their own).
  ChildRun run_with_data(const std::optional<std::string>& local_app_data, const std::vector<std::string>& args) {
    const test::ScopedEnv data("LOCALAPPDATA", local_app_data);
    auto child = test::run_child(GLW_GLINTWAY, args);
    return ChildRun{child.exit_code, std::move(child.err), std::move(child.out), {}};
  }
};

#ifndef _WIN32
// An X display number nothing serves: no socket of it in the file system or among the
// abstract ones.
std::string display_nobody_serves() {
  const std::string sockets = test::read_text("/proc/net/unix");
  for (int n = 7000; n < 8000; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (!fs::exists(socket) && !contains(sockets, socket + "\n")) return ":" + std::to_string(n);
  }
  return {};
}

// The share and the viewer, with DISPLAY unset or naming a display nobody serves, end with an
// error that names the display, says DISPLAY named it and that the connection failed.
TEST_F(StartErrors, AnXDisplayThatIsNotThereIsNamedInTheError) {
  const std::string nobody = display_nobody_serves();
  ASSERT_FALSE(nobody.empty()) << "every display from :7000 to :7999 is served";
  const std::string failed = "X display \"" + nobody + "\" (named by DISPLAY): the connection failed";
  const std::string unset = "no X display: DISPLAY is not set";
  const std::vector<std::string> viewer = {"--viewer", "127.0.0.1:9", test::TOKEN};
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> display;
    std::string error;
    const char* failing_thread;  // logs the error before main does; nullptr: main alone
  } cases[] = {
      {"a share on a display nobody serves", BRIEF_SHARE, nobody, failed, "capture_encode"},
      {"a share without DISPLAY", BRIEF_SHARE, std::nullopt, unset, "capture_encode"},
      {"a viewer on a display nobody serves", viewer, nobody, failed, nullptr},
      {"a viewer without DISPLAY", viewer, std::nullopt, unset, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedEnv display("DISPLAY", c.display);
    const ChildRun r = glintway(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.log;
    EXPECT_TRUE(r.log.ends_with(line("ERROR", "main", c.error))) << r.log;
    if (c.failing_thread) {
      EXPECT_TRUE(contains(r.log, line("ERROR", c.failing_thread, c.error))) << r.log;
    }
  }
}
#endif

// LOCALAPPDATA names a regular file, so the log folder cannot be made: the warning names the
// folder and the system's error.
TEST_F(StartErrors, WithoutAUsableDataFolderTheWarningNamesTheFolderAndTheError) {
  const fs::path file = dir / "a-file";
  test::write_text(file, "not a folder");
#ifndef _WIN32
  const test::ScopedEnv display("DISPLAY", display_nobody_serves());
#endif
  const ChildRun r = run_with_data(file.string(), BRIEF_SHARE);
  const std::string start = "no log file: cannot create the folder " + path_to_utf8(file / "glintway" / "logs") + ": ";
  const auto error = warning_after(r.err, start);
  ASSERT_TRUE(error.has_value()) << shown(r.err);
  EXPECT_TRUE(error->ends_with(CONSOLE_ONLY)) << *error;
  EXPECT_GT(error->size(), CONSOLE_ONLY.size()) << "no error after the folder";
  EXPECT_FALSE(contains(r.err, " INFO  main           logging to ")) << shown(r.err);
}

#ifndef _WIN32
// Without LOCALAPPDATA, XDG_DATA_HOME and HOME there is no data folder, and the warning says so.
TEST_F(StartErrors, WithoutADataFolderTheWarningNamesTheVariables) {
  const test::ScopedEnv display("DISPLAY", display_nobody_serves());
  const test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const test::ScopedEnv home("HOME", std::nullopt);
  const ChildRun r = run_with_data(std::nullopt, BRIEF_SHARE);
  EXPECT_TRUE(contains(r.err, line("WARN", "main",
                                   "no log file: no data folder: LOCALAPPDATA, XDG_DATA_HOME and HOME are not set" +
                                       CONSOLE_ONLY)))
      << shown(r.err);
}

// A full disk (a full tmpfs in a mount namespace of the run's own): the log file is made but
// takes no byte. The console says once that there is no log file and why, never that it logs
// there, and the empty file is not left behind.
TEST_F(StartErrors, ALogFileThatCannotBeWrittenAtTheStartIsWarnedOfOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a full tmpfs needs root";
  const fs::path mount = dir / "full";
  fs::create_directories(mount);
  const test::ScopedEnv display("DISPLAY", display_nobody_serves());
  // 77: the mount was refused. The logs folder's listing follows the run on standard output.
  const std::string script =
      "dir=$1; shift; mount -t tmpfs -o size=64k tmpfs \"$dir\" || exit 77; mkdir -p \"$dir/glintway/logs\"; "
      "cat /dev/zero > \"$dir/fill\" 2>/dev/null; LOCALAPPDATA=\"$dir\" \"$@\"; code=$?; "
      "ls -A \"$dir/glintway/logs\"; exit $code";
  std::vector<std::string> args = {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", mount.string(),
                                   GLW_GLINTWAY};
  args.insert(args.end(), BRIEF_SHARE.begin(), BRIEF_SHARE.end());
  const test::ChildResult r = test::run_child("/usr/bin/unshare", args);
  if (r.exit_code == 77) GTEST_SKIP() << "no tmpfs could be mounted: " << shown(r.err);
  const std::string start = "no log file: cannot write " + (mount / "glintway" / "logs").string() + "/glw_";
  const auto error = warning_after(r.err, start);
  ASSERT_TRUE(error.has_value()) << shown(r.err);
  EXPECT_TRUE(error->ends_with(".log: No space left on device (os error 28)" + CONSOLE_ONLY)) << *error;
  EXPECT_EQ(r.err.find("no log file"), r.err.rfind("no log file")) << "warned more than once:\n" << shown(r.err);
  EXPECT_FALSE(contains(r.err, " INFO  main           logging to ")) << shown(r.err);
  EXPECT_EQ(r.out, "") << "left in the logs folder";
}
#endif

}  // namespace
}  // namespace glw
