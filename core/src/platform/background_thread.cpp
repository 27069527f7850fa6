#include "platform/background_thread.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/detail/thread_registry.hpp"
#include "platform/fatal.hpp"

namespace glw {
namespace {

struct Kept {
  std::thread thread;
  std::shared_ptr<const std::atomic<bool>> ended;
};

struct KeptThreads {
  std::mutex mutex;
  std::vector<Kept> threads;
};

// Never destroyed: threads still running at exit stay joinable instead of ending the process
// through a joinable std::thread's destructor.
KeptThreads& kept_threads() {
  static auto* kept = new KeptThreads;
  return *kept;
}

// At exit the threads that have ended are joined, so none is left finished but unjoined (which
// the thread sanitizer reports as a leak); those still running end with the process.
void join_ended_at_exit() {
  KeptThreads& kept = kept_threads();
  std::lock_guard lock(kept.mutex);
  for (Kept& k : kept.threads)
    if (k.ended->load() && k.thread.joinable()) k.thread.join();
}

}  // namespace

void keep_background_thread(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
  static const bool joined_at_exit = std::atexit(join_ended_at_exit) == 0;
  (void)joined_at_exit;
  KeptThreads& kept = kept_threads();
  std::vector<std::thread> done;
  {
    std::lock_guard lock(kept.mutex);
    // Still running first; the rest have ended.
    const auto first_ended = std::partition(kept.threads.begin(), kept.threads.end(),
                                            [](const Kept& k) { return !k.ended->load() && k.thread.joinable(); });
    for (auto it = first_ended; it != kept.threads.end(); ++it) done.push_back(std::move(it->thread));
    kept.threads.erase(first_ended, kept.threads.end());
    kept.threads.push_back({std::move(thread), std::move(ended)});
  }
  // Their bodies have returned: each join waits only for the thread's own end.
  for (std::thread& t : done)
    if (t.joinable()) t.join();
}

void start_background_thread(std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), ended] {
    reserve_fault_stack();
    mark_thread_not_waited_for();
    body();
    ended->store(true);
  });
  keep_background_thread(std::move(thread), std::move(ended));
}

}  // namespace glw
