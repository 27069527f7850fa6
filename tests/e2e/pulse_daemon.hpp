// A private PulseAudio daemon for whole-program tests: its own runtime and home folder (so it
// never meets the user's server or another test's), one null sink that is its default, and a
// socket that only the programs told about it (PULSE_SERVER) use. It runs under any user,
// root included, and ends with the object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

extern char** environ;

namespace glw::test {

class PulseDaemon {
 public:
  PulseDaemon(const std::filesystem::path& dir, std::string sink) : dir_(dir), sink_(std::move(sink)) {
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    server_ = "unix:" + (dir_ / "native").string();
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("HOME=") && !entry.starts_with("PULSE_"))
        env.push_back(entry);
    }
    std::vector<std::string> args{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                  "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
                                  "-L", "module-null-sink sink_name=" + sink_ + " rate=48000",
                                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The daemon takes a moment to open its socket (longer on a loaded machine).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (pid_ > 0 && !ready_ && std::chrono::steady_clock::now() < give_up) {
      ready_ = run_child("/usr/bin/env", {"PULSE_SERVER=" + server_, "pactl", "info"}).exit_code == 0;
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PulseDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      kill(pid_, SIGCONT);  // a frozen daemon takes its SIGTERM only once it runs again
      waitpid(pid_, nullptr, 0);
    }
  }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool ready() const { return ready_; }
  // A server that hangs: the daemon stops running (SIGSTOP) until thawed or ended.
  void freeze() const {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  void thaw() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // The value for PULSE_SERVER.
  const std::string& server() const { return server_; }
  const std::string& sink() const { return sink_; }
  std::string log() const { return read_text(dir_ / "log"); }

 private:
  std::filesystem::path dir_;
  std::string sink_;
  std::string server_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace glw::test
