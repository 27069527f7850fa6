#include <csignal>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/console.hpp"
#include "platform/files.hpp"

namespace glw {
namespace {

std::atomic<bool (*)(ConsoleEvent)> HANDLER{nullptr};

void on_signal(int sig) {
  const int saved = errno;
  if (auto* handler = HANDLER.load()) (void)handler(sig == SIGINT ? ConsoleEvent::Interrupt : ConsoleEvent::Terminate);
  errno = saved;
}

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

}  // namespace glw
