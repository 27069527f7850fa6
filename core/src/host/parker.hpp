#pragma once
// A thread's place to wait for work: park waits until unparked or the time-out passes; an unpark
// that comes first makes the next park return at once.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace glw {

class Parker {
 public:
  void park(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return token_; });
    token_ = false;
  }
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      token_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

}  // namespace glw
