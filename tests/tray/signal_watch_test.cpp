// The end signals' watch against a handler caught half way: the write that a signal handler is
// about to make must never land in a descriptor the watch closed and the process handed out
// again. The test holds the handler inside its write() (this program replaces write() for that),
// tears the watch down, opens pipes that take the freed numbers, then lets the write go on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <thread>

#include "platform/console.hpp"

namespace {

std::atomic<pid_t> HOLD_THREAD{0};   // the thread whose next write is held
std::atomic<bool> HELD{false};       // that write has begun and waits
std::atomic<bool> RELEASED{false};   // and may go on

}  // namespace

// Every write of this program comes here: the held thread's first one waits for the test.
extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  if (HOLD_THREAD.load() != 0 && HOLD_THREAD.load() == static_cast<pid_t>(syscall(SYS_gettid))) {
    HOLD_THREAD.store(0);
    HELD.store(true);
    while (!RELEASED.load()) {
    }
  }
  return syscall(SYS_write, fd, bytes, count);
}

namespace glw {
namespace {

TEST(EndRequestWatch, NoSignalWritesIntoADescriptorTheWatchLetGo) {
  ASSERT_TRUE(install_console_ctrl_handler([](ConsoleEvent) { return true; }).has_value());
  auto watched = watch_end_requests([] {});
  ASSERT_TRUE(watched.has_value()) << watched.error().text;
  auto watch = std::move(*watched);
  std::thread signalled([] {
    HOLD_THREAD.store(static_cast<pid_t>(syscall(SYS_gettid)));
    (void)raise(SIGTERM);  // the handler runs here, and its write waits
  });
  while (!HELD.load()) std::this_thread::yield();
  watch.reset();
  std::array<std::array<int, 2>, 8> probes{};
  for (auto& p : probes) ASSERT_EQ(pipe2(p.data(), O_NONBLOCK | O_CLOEXEC), 0);
  RELEASED.store(true);
  signalled.join();
  int stray = 0;
  for (auto& p : probes) {
    char byte = 0;
    while (read(p[0], &byte, 1) == 1) ++stray;
    close(p[0]);
    close(p[1]);
  }
  EXPECT_EQ(stray, 0) << "the handler wrote into a pipe opened after the watch ended";
}

}  // namespace
}  // namespace glw
