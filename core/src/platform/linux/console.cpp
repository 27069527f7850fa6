#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/console.hpp"
#include "platform/files.hpp"

namespace glw {
namespace {

std::atomic<bool (*)(ConsoleEvent)> HANDLER{nullptr};
// The write end of the end-request watch's pipe, or -1: a signal handler may only write().
std::atomic<int> END_REQUEST_FD{-1};
// Set by the first end signal: one that came before a watch existed (the tray still
// starting) is handed to the watch when it begins.
std::atomic<bool> END_SIGNALLED{false};

void on_signal(int sig) {
  const int saved = errno;
  if (auto* handler = HANDLER.load()) (void)handler(sig == SIGINT ? ConsoleEvent::Interrupt : ConsoleEvent::Terminate);
  END_SIGNALLED.store(true);
  if (const int fd = END_REQUEST_FD.load(); fd >= 0) {
    const char byte = 1;
    (void)!write(fd, &byte, 1);
  }
  errno = saved;
}

class PipeWatch final : public EndRequestWatch {
 public:
  PipeWatch(std::function<void()> on_request, int signal_read, int signal_write, int quit_read, int quit_write)
      : on_request_(std::move(on_request)), signal_read_(signal_read), signal_write_(signal_write), quit_read_(quit_read),
        quit_write_(quit_write) {
    END_REQUEST_FD.store(signal_write_);
    thread_ = std::thread([this] { run(); });
  }
  ~PipeWatch() override {
    END_REQUEST_FD.store(-1);
    const char byte = 1;
    (void)!write(quit_write_, &byte, 1);
    thread_.join();
    for (int fd : {signal_read_, signal_write_, quit_read_, quit_write_}) close(fd);
  }

 private:
  void run() {
    while (true) {
      pollfd fds[2] = {{signal_read_, POLLIN, 0}, {quit_read_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        char bytes[64];
        while (read(signal_read_, bytes, sizeof bytes) > 0) {
        }
        on_request_();
      }
    }
  }

  std::function<void()> on_request_;
  int signal_read_, signal_write_, quit_read_, quit_write_;
  std::thread thread_;
};

class NoWatch final : public EndRequestWatch {};

}  // namespace

void attach_console() {}  // a Linux process keeps the terminal it was started from

IoResult<void> install_console_ctrl_handler(bool (*handler)(ConsoleEvent)) {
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
  int signals[2] = {-1, -1};
  int quit[2] = {-1, -1};
  if (pipe2(signals, O_CLOEXEC | O_NONBLOCK) != 0) return std::make_unique<NoWatch>();
  if (pipe2(quit, O_CLOEXEC) != 0) {
    close(signals[0]);
    close(signals[1]);
    return std::make_unique<NoWatch>();
  }
  auto watch = std::make_unique<PipeWatch>(std::move(on_request), signals[0], signals[1], quit[0], quit[1]);
  if (END_SIGNALLED.load()) {
    const char byte = 1;
    (void)!write(signals[1], &byte, 1);
  }
  return watch;
}

}  // namespace glw
