#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "base/text_room.hpp"
#include "platform/fatal.hpp"
#include "platform/thread_exit.hpp"

namespace glw {
namespace {

std::atomic<void (*)(const char*)> REPORT{nullptr};
// Set on a thread while it reports. Other threads that fault meanwhile report too: the hook
// makes one report and has them wait for it rather than end the process under it.
thread_local bool REPORTING_HERE = false;
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

// The report runs on it after a stack overflow: the backtrace, its formatting and the hand-over
// to the log, with room to spare for the sanitizers' larger frames.
constexpr std::size_t FAULT_STACK_BYTES = 128 * 1024;

// The calling thread's fault stack (trivial, so nothing runs when the thread ends but our own
// clean-up): the mapping with its guard page below, and the alternate stack it replaced (the
// sanitizer's own, or none).
struct FaultStack {
  void* mapping = nullptr;
  std::size_t length = 0;
  stack_t replaced{};
};
thread_local FaultStack FAULT_STACK{};

void release_fault_stack(void*) {
  FaultStack& own = FAULT_STACK;
  stack_t now{};
  if (sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0 &&
      now.ss_sp == static_cast<char*>(own.mapping) + (own.length - FAULT_STACK_BYTES)) {
    stack_t back = own.replaced;
    if ((back.ss_flags & SS_DISABLE) != 0) back = stack_t{nullptr, SS_DISABLE, 0};
    (void)sigaltstack(&back, nullptr);
  }
  // The sanitizer may have taken it down already at this thread's end: unmapping twice is harmless.
  (void)munmap(own.mapping, own.length);
  own = FaultStack{};
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  if (!REPORTING_HERE) {
    REPORTING_HERE = true;
    char text[160];
    TextRoom description(text);
    const char* name = sigabbrev_np(sig);
    description.add("fatal signal SIG{} ({}) at address {:#x}", name != nullptr ? name : "?", sig,
                    reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
    description.end_with('\0');
    if (auto* report = REPORT.load()) report(text);
  }
  // Whatever happens next, this signal ends the process with its default action: pending
  // until this handler returns (the signal is blocked inside it); a fault re-executes and
  // meets the default action too.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void reserve_fault_stack() {
  if (FAULT_STACK.mapping != nullptr) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t length = FAULT_STACK_BYTES + page;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Without the room the thread still reports what does not overflow its own stack.
  if (mapping == MAP_FAILED) return;
  // A report that overflows its own stack meets the guard page rather than memory beyond it.
  (void)mprotect(mapping, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(mapping) + page;
  ss.ss_size = FAULT_STACK_BYTES;
  stack_t replaced{};
  if (sigaltstack(&ss, &replaced) != 0) {
    (void)munmap(mapping, length);
    return;
  }
  FAULT_STACK = FaultStack{mapping, length, replaced};
  try {
    at_thread_exit(release_fault_stack, nullptr);
  } catch (const std::bad_alloc&) {
    // Nothing would free it: the thread goes without, as the memory is used up.
    release_fault_stack(nullptr);
  }
}

void install_fatal_handlers(void (*report)(const char*)) {
  REPORT.store(report);
  // Loads the unwinder now: its first use would load a library, which allocates.
  void* frames[1];
  (void)backtrace(frames, 1);
  // A stack overflow needs a stack of its own to report on.
  reserve_fault_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int sig : FATAL_SIGNALS) (void)sigaction(sig, &action, nullptr);
}

std::size_t write_backtrace(std::span<char> room, int skip) {
  void* frames[64];
  const int count = backtrace(frames, 64);
  TextRoom text(room);
  for (int i = skip + 1, n = 0; i < count; ++i, ++n) {
    if (n != 0) text.add("\n");
    const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
    // As backtrace_symbols writes a frame, without its allocation.
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
      text.add("{:>4}: [{:#x}]", n, address);
    } else if (info.dli_sname != nullptr) {
      text.add("{:>4}: {}({}+{:#x}) [{:#x}]", n, info.dli_fname, info.dli_sname,
               address - reinterpret_cast<std::uintptr_t>(info.dli_saddr), address);
    } else {
      text.add("{:>4}: {}(+{:#x}) [{:#x}]", n, info.dli_fname, address - reinterpret_cast<std::uintptr_t>(info.dli_fbase),
               address);
    }
  }
  return text.size();
}

}  // namespace glw
