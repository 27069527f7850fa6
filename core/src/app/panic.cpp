#include "app/panic.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>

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
}

}  // namespace glw
