#include "app/panic.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/console_ctrl.hpp"
#include "app/entry.hpp"
#include "app/log.hpp"
#include "platform/fatal.hpp"

namespace glw {
namespace {

// Frames of the hook itself that every backtrace would start with.
constexpr int HOOK_FRAMES = 2;

std::string terminate_description() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "std::terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return std::string("uncaught exception: ") + e.what();
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

[[noreturn]] void on_terminate() {
  panic_hook(terminate_description());
  // The abort's own signal finds the report already made and only ends the process.
  std::abort();
}

void on_fatal(const char* description) { panic_hook(description); }

// The display went away with every window on it: the line naming it is logged already. The end
// is main's own (the log flushed, a run error's exit code), but taken at once on the thread that
// found the loss: the window library must not get back control, and the other threads still
// run, so no destructors.
[[noreturn]] void end_after_display_lost() {
  (void)flush_log();
  mark_orderly_end();
  std::_Exit(EXIT_RUN_ERROR);
}

}  // namespace

void panic_hook(std::string_view description) {
  // One report per process: the abort after a terminate report must not add another.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  (void)log_panic(fmt::format("panic: {}\n{}", description, capture_backtrace(HOOK_FRAMES)));
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  install_fatal_handlers(on_fatal);
  install_display_lost_end(end_after_display_lost);
}

}  // namespace glw
