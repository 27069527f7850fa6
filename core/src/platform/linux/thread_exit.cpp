#include <pthread.h>

#include <cstdlib>

#include "platform/detail/thread_exit_list.hpp"

namespace glw {

namespace {

pthread_key_t exit_key() {
  static const pthread_key_t key = [] {
    pthread_key_t k{};
    // Only a process out of keys fails here, which one key never makes it.
    if (pthread_key_create(&k, run_thread_exit_list) != 0) std::abort();
    return k;
  }();
  return key;
}

}  // namespace

void* thread_exit_head() { return pthread_getspecific(exit_key()); }
void set_thread_exit_head(void* head) { pthread_setspecific(exit_key(), head); }

}  // namespace glw
