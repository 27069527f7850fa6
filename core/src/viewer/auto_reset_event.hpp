#pragma once
// An auto-reset event: set() wakes one waiter (or the next one to wait), which clears it. A wake
// hook, when installed, is called after each set(): tests and loops that wait on something else
// (a socket, a fake clock) learn of the set without polling.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace glw {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set() {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
      hook = hook_;
    }
    cv_.notify_one();
    if (hook) hook();
  }
  // Clears and returns the state without waiting.
  bool try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(signalled_, false);
  }
  // True when the event was set within `timeout` (and is now clear again).
  bool wait_for(std::chrono::microseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  void set_wake_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  std::function<void()> hook_;
};

}  // namespace glw
