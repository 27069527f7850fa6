#pragma once
// How long a test waits for something that should come at once before it calls it a hang. Not a
// time limit: generous enough for a loaded machine, yet well inside the program's deadline, so a
// broken build fails with a message and the program's other results still show.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace glw::test {

inline constexpr std::chrono::seconds HANG_GUARD{30};

// Looks at `done` every `poll` until it holds (true) or the guard has passed (false).
inline bool comes_true(const std::function<bool()>& done,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + HANG_GUARD;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

// Runs `body` on a thread of its own; true when it returned within the guard. Otherwise
// `free_it` is called until the body returns, and the answer is false.
inline bool returns_by_itself(std::function<void()> body, const std::function<void()>& free_it) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(HANG_GUARD) == std::future_status::ready) {
    done.get();
    return true;
  }
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) free_it();
  done.get();
  return false;
}

}  // namespace glw::test
