#include "platform/thread_start.hpp"

#include <atomic>
#include <mutex>

#include "platform/detail/thread_start_refusal.hpp"
#include "platform/files.hpp"

namespace glw {
namespace {

std::mutex REFUSAL_MUTEX;
std::atomic<const IoError*> REFUSAL{nullptr};

}  // namespace

IoError thread_start_error(const std::error_code& code) {
  if (code == std::errc::not_enough_memory) return IoError::out_of_memory();
  return io_error_from_std(code);
}

std::optional<IoError> refused_thread_start() {
  if (REFUSAL.load(std::memory_order_acquire) == nullptr) return std::nullopt;
  std::lock_guard lock(REFUSAL_MUTEX);
  if (const IoError* error = REFUSAL.load(std::memory_order_acquire)) return *error;
  return std::nullopt;
}

ThreadStartRefusal::ThreadStartRefusal(IoError error) : error_(std::move(error)) {
  std::lock_guard lock(REFUSAL_MUTEX);
  REFUSAL.store(&error_, std::memory_order_release);
}

ThreadStartRefusal::~ThreadStartRefusal() {
  std::lock_guard lock(REFUSAL_MUTEX);
  REFUSAL.store(nullptr, std::memory_order_release);
}

}  // namespace glw
