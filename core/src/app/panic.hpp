#pragma once
// The fatal-error hook: an uncaught exception (std::terminate), a fatal signal or an
// unhandled structured exception logs "panic: {}\n{}" with a backtrace and flushes the
// log before the process dies.
#include <string_view>

namespace glw {

// Logs the panic line for `description` and flushes the log.
void panic_hook(std::string_view description);
// Installs panic_hook for std::terminate and for the platform's fatal faults, and the end
// after the display server went away (the log flushed, exit code 1).
void install_panic_hook();

}  // namespace glw
