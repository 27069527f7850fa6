// An Xvfb of the test's own, on a display number the server picks itself (-displayfd), so that
// the test may end it under a program that uses it. Programs reach it through the environment
// entries it hands out; the test's own environment is left alone.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/hang_guard.hpp"

extern char** environ;

namespace glw::test {

class PrivateXvfb {
 public:
  // `screen` as Xvfb's -screen takes it. Empty display() when the server did not come up.
  explicit PrivateXvfb(const std::string& screen) {
    int named[2] = {-1, -1};
    if (pipe2(named, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, named[1], 3);  // the copy keeps no close-on-exec
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(named[1]);
    // The server writes its display number once it listens.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + HANG_GUARD;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      pollfd p{named[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(named[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(named[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXvfb() { end(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  const std::string& display() const { return display_; }
  // The environment entries that point a program started through /usr/bin/env at this display
  // (the server checks no cookie; one of another display's must not be offered).
  std::vector<std::string> env() const { return {"DISPLAY=" + display_, "XAUTHORITY=/dev/null"}; }

  // The same for the built program, with data, desktop-entry and settings folders of its own
  // under `dir` (its log lands in dir/appdata/glintway/logs) and a rendezvous service address
  // on loopback where nothing answers.
  std::vector<std::string> program_env(const std::filesystem::path& dir) const {
    std::vector<std::string> all = env();
    for (const char* sub : {"appdata", "xdg-data", "xdg-config"}) std::filesystem::create_directories(dir / sub);
    all.push_back("LOCALAPPDATA=" + (dir / "appdata").string());
    all.push_back("XDG_DATA_HOME=" + (dir / "xdg-data").string());
    all.push_back("XDG_CONFIG_HOME=" + (dir / "xdg-config").string());
    all.push_back("GLW_SIGNAL=http://127.0.0.1:9/");
    all.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    return all;
  }

  // An X tool (xdotool, xwininfo, import) on this display.
  ChildResult run(const std::string& tool, const std::vector<std::string>& args) const {
    std::vector<std::string> all = env();
    all.push_back(tool);
    all.insert(all.end(), args.begin(), args.end());
    return run_child("/usr/bin/env", all);
  }

  // The server dies at once, as a crashing X server or a closed session's does.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace glw::test
