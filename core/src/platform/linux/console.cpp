#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/console.hpp"
#include "platform/fatal.hpp"
#include "platform/files.hpp"
#include "platform/linux/end_signal.hpp"

namespace glw {
namespace {

std::atomic<bool (*)(ConsoleEvent)> HANDLER{nullptr};
// The end signal's pipe: made before the first handler is installed and never closed, so a
// handler can never write into a descriptor that was closed and handed out again. Nobody reads
// it: once a signal came it stays readable, and every waiter sees the end asked for.
int END_SIGNAL_READ = -1;
std::atomic<int> END_SIGNAL_WRITE{-1};

void on_signal(int sig) {
  const int saved = errno;
  if (auto* handler = HANDLER.load()) (void)handler(sig == SIGINT ? ConsoleEvent::Interrupt : ConsoleEvent::Terminate);
  if (const int fd = END_SIGNAL_WRITE.load(); fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);  // a full pipe is readable already
  }
  errno = saved;
}

std::error_code open_end_signal_pipe() {
  static std::once_flag once;
  static std::error_code failed;
  std::call_once(once, [] {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      failed = std::error_code(errno, std::generic_category());
      return;
    }
    END_SIGNAL_READ = fds[0];
    END_SIGNAL_WRITE.store(fds[1]);
  });
  return failed;
}

class PipeWatch final : public EndRequestWatch {
 public:
  PipeWatch(std::function<void()> on_request, int quit_read, int quit_write)
      : on_request_(std::move(on_request)), quit_read_(quit_read), quit_write_(quit_write) {
    thread_ = std::thread([this] { run(); });
  }
  ~PipeWatch() override {
    const char byte = 1;
    (void)!write(quit_write_, &byte, 1);
    thread_.join();
    close(quit_read_);
    close(quit_write_);
  }

 private:
  void run() {
    reserve_fault_stack();
    // The end signal's pipe stays readable: it is told once, then only the quit counts.
    const int signalled = end_signal_fd();
    bool told = false;
    while (true) {
      pollfd fds[2] = {{quit_read_, POLLIN, 0}, {told ? -1 : signalled, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        told = true;
        on_request_();
      }
    }
  }

  std::function<void()> on_request_;
  int quit_read_, quit_write_;
  std::thread thread_;
};

class NoWatch final : public EndRequestWatch {};

}  // namespace

int end_signal_fd() { return END_SIGNAL_WRITE.load() >= 0 ? END_SIGNAL_READ : -1; }

void attach_console() {}  // a Linux process keeps the terminal it was started from

IoResult<void> install_console_ctrl_handler(bool (*handler)(ConsoleEvent)) {
  if (const std::error_code failed = open_end_signal_pipe()) return std::unexpected(io_error_from_std(failed));
  HANDLER.store(handler);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &action, nullptr) != 0)
      return std::unexpected(io_error_from_std(std::error_code(errno, std::generic_category())));
  }
  return {};
}

std::unique_ptr<EndRequestWatch> watch_end_requests(std::function<void()> on_request) {
  int quit[2] = {-1, -1};
  if (pipe2(quit, O_CLOEXEC) != 0) return std::make_unique<NoWatch>();
  return std::make_unique<PipeWatch>(std::move(on_request), quit[0], quit[1]);
}

}  // namespace glw
