#pragma once
// Standard error replaced, while this lives, by one whose writes fail the way they fail in the
// field; put back as it was afterwards.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace glw::test {

enum class StandardErrorFault {
  ReadOnly,    // open for reading only (EBADF; on Windows access denied)
  ReaderGone,  // a pipe whose reading end is closed (EPIPE, with SIGPIPE ignored here)
  DiskFull,    // /dev/full (ENOSPC); Linux only
};

class FailingStandardError {
 public:
  explicit FailingStandardError(StandardErrorFault fault) {
#ifdef _WIN32
    saved_ = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE failing = INVALID_HANDLE_VALUE;
    if (fault == StandardErrorFault::ReadOnly) {
      failing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    } else if (fault == StandardErrorFault::ReaderGone) {
      HANDLE reader = nullptr;
      if (CreatePipe(&reader, &failing, nullptr, 0)) CloseHandle(reader);
      else failing = INVALID_HANDLE_VALUE;
    }
    if (failing == INVALID_HANDLE_VALUE) return;
    failing_ = failing;
    ok_ = SetStdHandle(STD_ERROR_HANDLE, failing_) != 0;
#else
    int failing = -1;
    if (fault == StandardErrorFault::ReadOnly) {
      failing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (fault == StandardErrorFault::DiskFull) {
      failing = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int fds[2];
      if (::pipe(fds) == 0) {
        ::close(fds[0]);
        failing = fds[1];
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved_sigpipe_);
        sigpipe_saved_ = true;
      }
    }
    if (failing < 0) return;
    saved_ = ::dup(STDERR_FILENO);
    ok_ = saved_ >= 0 && ::dup2(failing, STDERR_FILENO) == STDERR_FILENO;
    ::close(failing);
#endif
  }
  ~FailingStandardError() {
#ifdef _WIN32
    if (ok_) SetStdHandle(STD_ERROR_HANDLE, saved_);
    if (failing_ != INVALID_HANDLE_VALUE) CloseHandle(failing_);
#else
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
    if (sigpipe_saved_) sigaction(SIGPIPE, &saved_sigpipe_, nullptr);
#endif
  }
  FailingStandardError(const FailingStandardError&) = delete;
  FailingStandardError& operator=(const FailingStandardError&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
#ifdef _WIN32
  HANDLE saved_ = nullptr;
  HANDLE failing_ = INVALID_HANDLE_VALUE;
#else
  int saved_ = -1;
  struct sigaction saved_sigpipe_ {};
  bool sigpipe_saved_ = false;
#endif
};

}  // namespace glw::test
