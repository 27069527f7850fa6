/*
 * Polls the single-instance mark on a background thread every 100 ms and, for each show request it
 * finds, posts an SDL wake with WakeCode::ShowRequest. The destructor sets the stop flag under the
 * mutex and notifies the condition variable, so the thread leaves its wait at once, then joins it.
 */
#include "platform/show_request_watch.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fatal.hpp"
#include "platform/linux/sdl_video.hpp"

namespace glw {
namespace {

class PollingWatch final : public ShowRequestWatch {
 public:
  // The thread starts here; thread_ is declared last, so the mutex, condition variable and flag
  // exist before run begins.
  explicit PollingWatch(SingleInstance& instance) : thread_([this, &instance] { run(instance); }) {}
  ~PollingWatch() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run(SingleInstance& instance) {
    reserve_fault_stack();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // The mutex is released while checking, so the destructor can set stop_ without waiting on a
      // slow connection.
      lock.unlock();
      if (instance.take_show_request()) post_sdl_wake(WakeCode::ShowRequest);
      lock.lock();
      // A later start waits for its answer no longer than a glance.
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ShowRequestWatch> watch_show_requests(SingleInstance& instance) {
  return std::make_unique<PollingWatch>(instance);
}

}  // namespace glw
