/*
 * Tests whether `count` threads can live at once. Each started thread blocks on a shared gate
 * until the start loop ends. The gate then opens, every started thread is joined, and the first
 * pthread_create failure becomes a ThreadRoomError.
 */
#include "platform/linux/thread_room.hpp"

#include <pthread.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace glw {
namespace {

struct Gate {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t open = PTHREAD_COND_INITIALIZER;
  bool opened = false;
};

void* wait_at_gate(void* data) {
  auto* gate = static_cast<Gate*>(data);
  pthread_mutex_lock(&gate->mutex);
  while (!gate->opened) pthread_cond_wait(&gate->open, &gate->mutex);
  pthread_mutex_unlock(&gate->mutex);
  return nullptr;
}

}  // namespace

std::expected<void, ThreadRoomError> threads_can_start(unsigned count) {
  Gate gate;
  std::vector<pthread_t> started;
  started.reserve(count);
  int failure = 0;
  // Stops at the first failure: if count is 8 and the fifth start fails, started holds 4 and the
  // text says only 4 of 8 could start.
  for (unsigned i = 0; i < count && failure == 0; ++i) {
    pthread_t thread;
    failure = pthread_create(&thread, nullptr, &wait_at_gate, &gate);
    if (failure == 0) started.push_back(thread);
  }
  // Setting opened under the mutex means a thread that has not reached its wait yet still sees it
  // and passes without blocking.
  pthread_mutex_lock(&gate.mutex);
  gate.opened = true;
  pthread_cond_broadcast(&gate.open);
  pthread_mutex_unlock(&gate.mutex);
  // Every thread is joined before returning, because each one holds a pointer to `gate` on this
  // stack.
  for (pthread_t thread : started) pthread_join(thread, nullptr);
  if (failure != 0)
    return std::unexpected(ThreadRoomError{failure, fmt::format("{} threads are needed at once and only {} could start ({})",
                                                                 count, started.size(), std::strerror(failure))});
  return {};
}

}  // namespace glw
