/*
 * Runs the program for one second against a config.ini with three kinds of bad line, then checks
 * that its one log file starts with a version-and-time header and holds a WARN line, with the
 * config's full path, for each bad line the test checks.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/version.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;

// A bad config.ini never stops the program: every warning lands in the new log file.
TEST(Program, LogsConfigWarningsInTheLineFormat) {
  test::TempDir dir;
  fs::create_directories(dir / "glintway");
  test::write_text(dir / "glintway" / "config.ini", "# settings\nport = 0\nvolume\nlang = zh\nfps_cap = 9999\n");
  // The config is read from glintway/ under LOCALAPPDATA, and the XDG folders are moved into the
  // temporary folder too.
  test::set_env("LOCALAPPDATA", dir.path().string());
  test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
  test::run_child(GLW_PROGRAM, {"--duration", "1"});

  std::vector<fs::path> logs;
  for (auto& e : fs::directory_iterator(dir / "glintway" / "logs")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = test::read_text(logs[0]);
  const std::string config = (dir / "glintway" / "config.ini").string();
  // Escapes each dot so the version matches literally: 1.2.3 becomes 1\.2\.3.
  const std::string version = std::regex_replace(std::string(APP_VERSION), std::regex(R"(\.)"), R"(\.)");
  EXPECT_TRUE(
      std::regex_search(text, std::regex("^glintway " + version + R"( log, started \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
      << text;
  // The elapsed time is right-aligned, up to five spaces then seconds with three decimals, such as
  // "   12.345".
  const std::string prefix = R"(\n {0,5}\d+\.\d{3} WARN  main           config: )";
  auto has = [&](const std::string& warning) {
    return text.find(" WARN  main           config: " + config + ": " + warning + "\n") != std::string::npos;
  };
  EXPECT_TRUE(has("line 2: `port = 0` is not a valid value; using the default")) << text;
  EXPECT_TRUE(has("line 3: not `key = value`")) << text;
  EXPECT_TRUE(has("line 5: `fps_cap = 9999` is not a valid value; using the default")) << text;
  // has() matches only from " WARN" on, so this checks the time column separately.
  EXPECT_TRUE(std::regex_search(text, std::regex(prefix))) << text;
}

}  // namespace
}  // namespace glw
