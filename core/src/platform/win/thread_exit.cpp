#include <windows.h>

#include <cstdlib>

#include "platform/thread_exit.hpp"

namespace glw {

namespace {

struct ExitNode {
  void (*fn)(void*);
  void* arg;
  ExitNode* next;
};

void WINAPI run_exit_list(void* head) {
  for (auto* node = static_cast<ExitNode*>(head); node != nullptr;) {
    ExitNode* next = node->next;
    node->fn(node->arg);
    delete node;
    node = next;
  }
}

// Fiber-local storage: its callback runs when a thread ends, for every thread that set a value.
DWORD exit_index() {
  static const DWORD index = [] {
    const DWORD i = FlsAlloc(run_exit_list);
    if (i == FLS_OUT_OF_INDEXES) std::abort();  // only when the process is out of slots
    return i;
  }();
  return index;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) {
  const DWORD index = exit_index();
  auto* node = new ExitNode{fn, arg, static_cast<ExitNode*>(FlsGetValue(index))};
  FlsSetValue(index, node);
}

}  // namespace glw
