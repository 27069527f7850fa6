#pragma once
// The fatal-error hook: an uncaught exception (std::terminate), a fatal signal or an
// unhandled structured exception logs "panic: {}\n{}" with a backtrace and flushes the
// log before the process dies.
#include <string_view>

namespace glw {

// Logs the panic line for `description` and flushes the log.
void panic_hook(std::string_view description);
// Installs panic_hook for std::terminate and for the platform's fatal faults.
void install_panic_hook();

}  // namespace glw
