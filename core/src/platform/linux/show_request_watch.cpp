#include "platform/show_request_watch.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/linux/sdl_video.hpp"
#include "platform/thread_start.hpp"

namespace glw {
namespace {

class PollingWatch final : public ShowRequestWatch {
 public:
  IoResult<void> start(SingleInstance& instance) {
    auto started = start_thread([this, &instance] { run(instance); });
    if (!started) return std::unexpected(std::move(started.error()));
    thread_ = std::move(*started);
    return {};
  }
  ~PollingWatch() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void run(SingleInstance& instance) {
    std::unique_lock lock(mutex_);
    while (!stop_) {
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

IoResult<std::unique_ptr<ShowRequestWatch>> watch_show_requests(SingleInstance& instance) {
  auto watch = std::make_unique<PollingWatch>();
  if (auto started = watch->start(instance); !started) return std::unexpected(std::move(started.error()));
  return watch;
}

}  // namespace glw
