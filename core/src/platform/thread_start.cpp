/*
 * Keeps the one process-wide refusal that start_thread checks before starting any thread. A
 * ThreadStartRefusal stores its error under the mutex and clears it when destroyed, and
 * refused_thread_start returns a copy of whatever is stored.
 */
#include "platform/thread_start.hpp"

#include <mutex>

#include "platform/detail/thread_start_refusal.hpp"
#include "platform/files.hpp"

namespace glw {
namespace {

struct Refusal {
  std::mutex mutex;
  std::optional<IoError> error;
};

// Never destroyed: a thread may still start while the statics are destroyed at exit.
Refusal& refusal() {
  static auto* const r = new Refusal;
  return *r;
}

}  // namespace

IoError thread_start_error(const std::error_code& code) {
  // Out of memory gets its own error rather than the generic mapping.
  if (code == std::errc::not_enough_memory) return IoError::out_of_memory();
  return io_error_from_std(code);
}

std::optional<IoError> refused_thread_start() {
  Refusal& r = refusal();
  std::lock_guard lock(r.mutex);
  return r.error;
}

ThreadStartRefusal::ThreadStartRefusal(IoError error) {
  Refusal& r = refusal();
  std::lock_guard lock(r.mutex);
  r.error = std::move(error);
}

// Clears rather than restores: with two refusals alive at once, destroying either one leaves none
// in force.
ThreadStartRefusal::~ThreadStartRefusal() {
  Refusal& r = refusal();
  std::lock_guard lock(r.mutex);
  r.error.reset();
}

}  // namespace glw
