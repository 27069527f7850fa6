#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/fatal.hpp"

namespace glw {
namespace {

std::atomic<void (*)(const char*)> REPORT{nullptr};
// Set on a thread while it reports. Other threads that fault meanwhile report too: the hook
// makes one report and has them wait for it rather than end the process under it.
thread_local bool REPORTING_HERE = false;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!REPORTING_HERE) {
    REPORTING_HERE = true;
    char text[160];
    const char* name = sigabbrev_np(sig);
    std::snprintf(text, sizeof text, "fatal signal SIG%s (%d) at address 0x%zx", name != nullptr ? name : "?", sig,
                  reinterpret_cast<std::size_t>(info != nullptr ? info->si_addr : nullptr));
    if (auto* report = REPORT.load()) report(text);
  }
  // Whatever happens next, this signal ends the process with its default action: pending
  // until this handler returns (the signal is blocked inside it); a fault re-executes and
  // meets the default action too.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_fatal_handlers(void (*report)(const char*)) {
  REPORT.store(report);
  // A stack overflow needs a stack of its own to report on.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  (void)sigaltstack(&ss, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : FATAL_SIGNALS) (void)sigaction(sig, &action, nullptr);
}

std::string capture_backtrace(int skip) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  std::string text;
  for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
    if (!text.empty()) text += '\n';
    if (symbols != nullptr) text += fmt::format("{:>4}: {}", n, symbols[i]);
    else text += fmt::format("{:>4}: {}", n, frames[i]);
  }
  std::free(symbols);
  return text;
}

}  // namespace glw
