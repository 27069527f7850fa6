#include <windows.h>

#include <cstdlib>

#include "platform/detail/thread_exit_list.hpp"

namespace glw {

namespace {

void WINAPI run_list(void* head) { run_thread_exit_list(head); }

// Fiber-local storage: its callback runs when a thread ends, for every thread that set a value.
DWORD exit_index() {
  static const DWORD index = [] {
    const DWORD i = FlsAlloc(run_list);
    // Only a process out of slots fails here, which one slot never makes it.
    if (i == FLS_OUT_OF_INDEXES) std::abort();
    return i;
  }();
  return index;
}

}  // namespace

void* thread_exit_head() { return FlsGetValue(exit_index()); }
void set_thread_exit_head(void* head) { FlsSetValue(exit_index(), head); }

}  // namespace glw
