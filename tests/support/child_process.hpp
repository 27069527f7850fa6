#pragma once
// Runs a program as a child process with exact arguments, standard output and error going
// to files, and returns its exit code and both outputs. Under Wine the test is itself a
// Windows process, so build-tree paths are reached through drive Z:.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_guard.hpp"
#include "support/test_env.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace glw::test {

// Ends the process `pid` at once, as a crash or a kill from outside would.
inline void kill_at_once(long pid) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 137);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

struct ChildResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string program_path(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
#endif
  return path;
}

#ifdef _WIN32
inline std::wstring to_wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
inline std::wstring quote_arg(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}
#endif

// `while_waiting` runs about every 10 ms until the child ends (it may pump messages or
// signal the child); the child's id is handed to it. With `err_file` the child's standard
// error goes there, where `while_waiting` may read it. `before_exec` (POSIX) runs in the child
// just before the program replaces it, to set a limit that holds from the program's start.
inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const std::function<void(long pid)>& while_waiting = {},
                             const std::filesystem::path& err_file = {},
                             const std::function<void()>& before_exec = {}) {
  TempDir dir;
  const auto out_path = dir / "out.txt";
  const auto err_path = err_file.empty() ? dir / "err.txt" : err_file;
  ChildResult result;
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  auto open = [&](const std::filesystem::path& p) {
    return CreateFileW(p.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE out = open(out_path);
  HANDLE err = open(err_path);
  std::wstring cmd = quote_arg(to_wide(program_path(program)));
  for (const auto& a : args) cmd += L" " + quote_arg(to_wide(a));
  (void)before_exec;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    while (WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT)
      if (while_waiting) while_waiting(static_cast<long>(pi.dwProcessId));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
#else
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string prog = program;
    argv.push_back(prog.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (before_exec) before_exec();
    ::execvp(prog.c_str(), argv.data());  // a bare name is looked up in PATH
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (while_waiting) while_waiting(static_cast<long>(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

struct GuardedResult : ChildResult {
  bool by_itself = true;  // false: still running at the hang guard, and killed there
};

// run_child, with the child killed should it still run at the hang guard.
inline GuardedResult run_child_guarded(const std::string& program, const std::vector<std::string>& args,
                                       const std::function<void(long pid)>& while_waiting = {},
                                       const std::filesystem::path& err_file = {}) {
  const auto give_up = std::chrono::steady_clock::now() + HANG_GUARD;
  GuardedResult result;
  static_cast<ChildResult&>(result) = run_child(
      program, args,
      [&](long pid) {
        if (result.by_itself && std::chrono::steady_clock::now() >= give_up) {
          kill_at_once(pid);
          result.by_itself = false;
        }
        if (result.by_itself && while_waiting) while_waiting(pid);
      },
      err_file);
  return result;
}

}  // namespace glw::test
