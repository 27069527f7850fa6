#pragma once
// Runs the built program or the probe as a child process in folders of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {

namespace fs = std::filesystem;

struct ChildRun {
  int exit_code = -1;
  std::string err;
  std::string out;
  std::string log;  // the run's log file; empty when none was made
};

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text of the run's log file in `logs` (each run's folder holds one); empty when none was made.
inline std::string log_in(const fs::path& logs) {
  std::string log;
  std::error_code ec;
  for (fs::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) log = test::read_text(it->path());
  return log;
}

// Each run gets a fresh LOCALAPPDATA, so its log file is the only one there.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A share started here signals to a loopback port where nothing answers, never to the
    // built-in rendezvous service.
    test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");
#ifndef _WIN32
    test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
    test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
#endif
  }

  ChildRun run(const std::string& program, const std::vector<std::string>& args,
          const std::function<void(long)>& while_waiting = {}, const std::function<void(const fs::path&)>& prepare = {},
          const std::function<void()>& before_exec = {}) {
    const fs::path data = dir / ("run" + std::to_string(++runs));
    fs::create_directories(data);
    if (prepare) prepare(data);
    test::set_env("LOCALAPPDATA", data.string());
    auto child = test::run_child(program, args, while_waiting, {}, before_exec);
    return ChildRun{child.exit_code, std::move(child.err), std::move(child.out), log_in(data / "glintway" / "logs")};
  }
  ChildRun glintway(const std::vector<std::string>& args) { return run(GLW_GLINTWAY, args); }
  ChildRun probe(const std::vector<std::string>& args) { return run(GLW_PROBE, args); }

  test::TempDir dir;
  int runs = 0;
};

// The log line of a message at a level from a thread, as the logger writes it.
inline std::string line(const std::string& level, const std::string& thread, const std::string& message) {
  std::string l = " " + level;
  l.append(6 - level.size(), ' ');
  l += thread;
  l.append(thread.size() < 14 ? 15 - thread.size() : 1, ' ');
  return l + message + "\n";
}

}  // namespace glw
