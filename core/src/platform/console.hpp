#pragma once
// The console of a program that normally has none, and its control events.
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

}  // namespace glw
