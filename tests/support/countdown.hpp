#pragma once
// A count that threads bring down and a test waits to see reach zero: std::latch's job, done
// with a mutex and a condition variable. MinGW's GCC 12 library (the Windows build's) has no
// futex to wait on: a std::latch waiter reads a change counter, then takes a lock and sleeps,
// while count_down bumps the counter and wakes the sleepers without that lock, so a count_down
// landing between the read and the sleep is never heard. Under Wine that left a test waiting
// forever on a count already at zero, every thread long gone.
#include <condition_variable>
#include <mutex>

namespace glw::test {

class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}

  void count_down() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) reached_zero_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    reached_zero_.wait(lock, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  int left_;
};

}  // namespace glw::test
