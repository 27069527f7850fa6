/*
 * Keeps each thread's exit callbacks as a linked list whose per-thread head the detail layer
 * stores.
 */
#include "platform/thread_exit.hpp"

#include "platform/detail/thread_exit_list.hpp"

namespace glw {

namespace {

struct ExitNode {
  void (*fn)(void*);
  void* arg;
  ExitNode* next;
};

}  // namespace

void run_thread_exit_list(void* head) {
  for (auto* node = static_cast<ExitNode*>(head); node != nullptr;) {
    ExitNode* next = node->next;
    node->fn(node->arg);
    delete node;
    node = next;
  }
}

void at_thread_exit(void (*fn)(void*), void* arg) {
  // Pushing at the head makes the list run newest first.
  set_thread_exit_head(new ExitNode{fn, arg, static_cast<ExitNode*>(thread_exit_head())});
}

}  // namespace glw
