#pragma once
// The console of a program that normally has none, and its control events.
#include <functional>
#include <memory>

#include "base/io_error.hpp"

namespace glw {

// Attaches to the parent's console, or opens one; failures are ignored. Standard error
// that already goes to a file or pipe is kept as it is.
void attach_console();

enum class ConsoleEvent {
  Interrupt,  // Ctrl+C, Ctrl+Break, SIGINT
  Terminate,  // SIGTERM / SIGHUP: the process is not killed when the handler returns
  Close,      // console window closed: the process dies when the handler returns
  Logoff,
  Shutdown,
};

// Installs `handler` for console control events (signals on Linux). On Linux the handler
// runs in a signal handler, so it must only touch lock-free atomics for Interrupt and
// Terminate. Its result says whether the event was handled.
IoResult<void> install_console_ctrl_handler(bool (*handler)(ConsoleEvent));

// Tells a program that polls no stop flag (the tray app) that the process is asked to end.
class EndRequestWatch {
 public:
  virtual ~EndRequestWatch() = default;
};
// Linux: `on_request` runs on a thread of the watch's own when SIGINT, SIGTERM or SIGHUP
// arrives while the handler above is installed (a desktop session ending, kill, Ctrl+C); a
// thread that cannot start is the error. Windows: never (the tray app ends through its Quit
// command); the watch holds nothing.
IoResult<std::unique_ptr<EndRequestWatch>> watch_end_requests(std::function<void()> on_request);

}  // namespace glw
