#pragma once
// POSIX test helpers for code that must never wait on a FIFO or a full pipe: run the code on a
// thread, and when it has not returned after a generous while (a hang, not a time limit), free
// it so the test can end and report the hang as a failure.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/hang_guard.hpp"

namespace glw::test {

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Frees whoever waits in the open of one of these FIFOs, in this process or another, each
// time it is called. A waiting reader gets a writer that closes at once, so it reads end of
// file. A waiting writer gets a reader that stays open and is drained at every call until the
// release goes, so the freed writer neither stalls on a full pipe nor dies of SIGPIPE.
class FifoRelease {
 public:
  explicit FifoRelease(std::vector<std::filesystem::path> fifos)
      : fifos_(std::move(fifos)), readers_(fifos_.size(), -1) {}
  ~FifoRelease() {
    for (const int fd : readers_)
      if (fd >= 0) ::close(fd);
  }
  FifoRelease(const FifoRelease&) = delete;
  FifoRelease& operator=(const FifoRelease&) = delete;

  void operator()() {
    for (std::size_t i = 0; i < fifos_.size(); ++i) {
      if (readers_[i] < 0) readers_[i] = ::open(fifos_[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      char drained[65536];
      while (readers_[i] >= 0 && ::read(readers_[i], drained, sizeof drained) > 0) {
      }
      const int fd = ::open(fifos_[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

 private:
  std::vector<std::filesystem::path> fifos_;
  std::vector<int> readers_;
};

// The same for a body that may wait in the open of a FIFO, to read or to write.
inline bool returns_without_waiting_on(const std::vector<std::filesystem::path>& fifos, std::function<void()> body) {
  FifoRelease release(fifos);
  return returns_by_itself(std::move(body), [&] { release(); });
}

// Standard error replaced by a pipe that nobody reads and that is already full, so any write
// to it blocks; restored at the end.
class UnreadStandardError {
 public:
  UnreadStandardError() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    read_end_ = fds[0];
    write_end_ = fds[1];
    ::fcntl(write_end_, F_SETFL, O_NONBLOCK);
    const char block[4096] = {};
    while (::write(write_end_, block, sizeof block) > 0) {
    }
    ::fcntl(write_end_, F_SETFL, 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(write_end_, STDERR_FILENO);
  }
  ~UnreadStandardError() {
    release();
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  bool ok() const { return read_end_ >= 0 && saved_ >= 0; }

  // Standard error goes to /dev/null from here on, and a write still blocked in the pipe
  // is let through: the pipe is read until no writer is left.
  void release() {
    if (read_end_ < 0) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    ::close(write_end_);
    char buf[65536];
    while (::read(read_end_, buf, sizeof buf) > 0) {
    }
    ::close(read_end_);
    read_end_ = write_end_ = -1;
  }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
  int saved_ = -1;
};

// Runs `body` with standard error a full pipe that nobody reads; true when it returned by itself.
// Standard error is back as it was afterwards.
inline bool returns_with_standard_error_unread(std::function<void()> body) {
  UnreadStandardError unread;
  if (!unread.ok()) return false;
  const bool returned = returns_by_itself(std::move(body), [&] { unread.release(); });
  unread.release();
  return returned;
}

}  // namespace glw::test
#endif
