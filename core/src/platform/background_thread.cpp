#include "platform/background_thread.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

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

}  // namespace

void keep_background_thread(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
  KeptThreads& kept = kept_threads();
  std::vector<std::thread> done;
  {
    std::lock_guard lock(kept.mutex);
    const auto running = std::partition(kept.threads.begin(), kept.threads.end(),
                                        [](const Kept& k) { return !k.ended->load(); });
    for (auto it = running; it != kept.threads.end(); ++it) done.push_back(std::move(it->thread));
    kept.threads.erase(running, kept.threads.end());
    kept.threads.push_back({std::move(thread), std::move(ended)});
  }
  // Their bodies have returned: each join waits only for the thread's own end.
  for (std::thread& t : done) t.join();
}

void start_background_thread(std::function<void()> body) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), ended] {
    body();
    ended->store(true);
  });
  keep_background_thread(std::move(thread), std::move(ended));
}

}  // namespace glw
