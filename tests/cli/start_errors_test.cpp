// The real program given what it cannot use: an X display that is not there. The error says why.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "program_fixture.hpp"

namespace glw {
namespace {

// A share on loopback without sound; without a display (and under Wine, which has no desktop
// duplication) it ends at once.
const std::vector<std::string> SHARE = {"--no-audio", "--bind", "127.0.0.1", "--port", "0", "--duration", "10"};

// An environment variable set or unset for one scope, then put back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value) test::set_env(name, *value);
    else test::unset_env(name);
  }
  ~ScopedEnv() {
    if (before_) test::set_env(name_, *before_);
    else test::unset_env(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> before_;
};

class StartErrors : public ProgramTest {};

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
      {"a share on a display nobody serves", SHARE, nobody, failed, "capture_encode"},
      {"a share without DISPLAY", SHARE, std::nullopt, unset, "capture_encode"},
      {"a viewer on a display nobody serves", viewer, nobody, failed, nullptr},
      {"a viewer without DISPLAY", viewer, std::nullopt, unset, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnv display("DISPLAY", c.display);
    const ChildRun r = glintway(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.log;
    EXPECT_TRUE(r.log.ends_with(line("ERROR", "main", c.error))) << r.log;
    if (c.failing_thread) {
      EXPECT_TRUE(contains(r.log, line("ERROR", c.failing_thread, c.error))) << r.log;
    }
  }
}
#endif

}  // namespace
}  // namespace glw
