// A program run as a child process for whole-program tests: its standard error goes to a file
// that the test reads while it runs; Ctrl+C and the exit code; the program's log files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

extern char** environ;

namespace glw::test {

class WatchedProcess {
 public:
  WatchedProcess(const std::filesystem::path& err_file, const std::string& program, const std::vector<std::string>& args)
      : err_(err_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WatchedProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string err() const { return read_text(err_); }

  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::istringstream in(err());
      for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) return line.substr(prefix.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  int interrupt_and_wait(std::chrono::milliseconds limit) {
    kill(pid_, SIGINT);
    return wait(limit);
  }

  // The exit code when it has ended (-1 for a signal), without waiting; nothing while it runs.
  std::optional<int> exit_code() {
    int status = 0;
    if (exited_ || waitpid(pid_, &status, WNOHANG) != pid_) return exited_ ? std::optional(code_) : std::nullopt;
    exited_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code_;
  }

  // The exit code once it ends (-1 when it did not end in time).
  int wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto code = exit_code()) return *code;
      if (std::chrono::steady_clock::now() >= until) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::filesystem::path err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

inline std::string log_of(const std::filesystem::path& data) { return texts_in(data / "glintway" / "logs"); }

}  // namespace glw::test
