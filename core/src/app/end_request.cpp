/*
 * Keeps one listener in an atomic pointer; ask_process_end calls it when set and otherwise does
 * nothing.
 */
#include "app/end_request.hpp"

#include <atomic>

namespace glw {
namespace {

std::atomic<void (*)()> LISTENER{nullptr};

}  // namespace

void ask_process_end() {
  if (auto* listener = LISTENER.load(std::memory_order_acquire)) listener();
}

void listen_for_end_requests(void (*listener)()) { LISTENER.store(listener, std::memory_order_release); }

}  // namespace glw
