#include "app/panic.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "app/console_ctrl.hpp"
#include "app/entry.hpp"
#include "app/log.hpp"
#include "base/text_room.hpp"
#include "platform/fatal.hpp"

namespace glw {
namespace {

// Frames of the hook itself that every backtrace would start with.
constexpr int HOOK_FRAMES = 2;
// What a report may take beyond the logger's own limit: the backtrace and its formatting.
constexpr std::chrono::seconds BACKTRACE_TIME{1};

enum class Report : int { None, Underway, Made };
std::atomic<Report> REPORT{Report::None};
// Set on the thread that makes the report.
thread_local bool REPORTING_HERE = false;
// The report's text: set aside at the start, so a crash with the memory used up or the heap
// broken still reports. Only the thread that makes the one report writes it.
char REPORT_TEXT[LOG_REPORT_ROOM];

// For a thread that crashed while another one's report is on its way: the process ends when
// this thread's hook returns, so it waits for that report, no longer than a report may take.
void wait_for_the_report() {
  const auto give_up = std::chrono::steady_clock::now() + log_panic_limit() + BACKTRACE_TIME;
  while (REPORT.load(std::memory_order_acquire) != Report::Made && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Written into `text` without allocating: the exception may be the memory running out.
void describe_terminate(TextRoom& text) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return text.add("std::terminate called without an active exception");
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    text.add("uncaught exception: {}", e.what());
  } catch (...) {
    text.add("uncaught exception of an unknown type");
  }
}

[[noreturn]] void on_terminate() {
  char description[1024];
  TextRoom text(description);
  describe_terminate(text);
  panic_hook(text.text());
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
  // One report per process: the abort after a terminate report must not add another, and a
  // second thread that crashes meanwhile waits for the first one's report instead of ending
  // the process under it. A fault inside the report itself ends it at once.
  Report none = Report::None;
  if (!REPORT.compare_exchange_strong(none, Report::Underway, std::memory_order_acq_rel)) {
    if (!REPORTING_HERE) wait_for_the_report();
    return;
  }
  REPORTING_HERE = true;
  TextRoom text(REPORT_TEXT);
  text.add("panic: {}\n", description);
  const std::size_t start = text.size();
  const std::size_t frames = write_backtrace(std::span(REPORT_TEXT).subspan(start), HOOK_FRAMES);
  (void)log_panic(std::string_view(REPORT_TEXT, start + frames));
  REPORT.store(Report::Made, std::memory_order_release);
}

void install_panic_hook() {
  std::set_terminate(on_terminate);
  install_fatal_handlers(on_fatal);
  install_display_lost_end(end_after_display_lost);
}

}  // namespace glw
