#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include "platform/thread_exit.hpp"

namespace glw {

namespace {

struct ExitNode {
  void (*fn)(void*);
  void* arg;
  ExitNode* next;
};

pthread_key_t exit_key() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    if (pthread_key_create(&k, [](void* head) {
          for (auto* node = static_cast<ExitNode*>(head); node != nullptr;) {
            ExitNode* next = node->next;
            node->fn(node->arg);
            delete node;
            node = next;
          }
        }) != 0) {
      std::abort();  // only when the process is out of keys, which it never is with one
    }
    return k;
  }();
  return key;
}

}  // namespace

void at_thread_exit(void (*fn)(void*), void* arg) {
  const pthread_key_t key = exit_key();
  auto* node = new ExitNode{fn, arg, static_cast<ExitNode*>(pthread_getspecific(key))};
  pthread_setspecific(key, node);
}

}  // namespace glw
