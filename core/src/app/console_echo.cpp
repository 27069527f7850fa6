#include "app/console_echo.hpp"

#include <fmt/format.h>

#include <system_error>

#include "platform/background_thread.hpp"
#include "platform/threads.hpp"

namespace glw {

struct ConsoleEcho::State {
  std::size_t capacity = 0;
  Write write;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::uint64_t dropped = 0;
  std::uint64_t pushed = 0;   // lines ever queued
  std::uint64_t written = 0;  // of those, written or found dropped
  bool writing = false;       // a line or the dropped count is being written
  bool closing = false;
  bool running = false;
};

namespace {

void run_console_echo(const std::shared_ptr<ConsoleEcho::State>& s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    s->changed.wait(lock, [&] { return s->closing || !s->lines.empty() || s->dropped != 0; });
    if (s->lines.empty() && s->dropped == 0) break;  // closing with nothing left
    std::string line;
    const bool queued = !s->lines.empty();
    if (queued) {
      line = std::move(s->lines.front());
      s->lines.pop_front();
    } else {
      line = fmt::format("{} log lines dropped: console blocked\n", s->dropped);
      s->dropped = 0;
    }
    s->writing = true;
    lock.unlock();
    s->write(line);
    lock.lock();
    s->writing = false;
    if (queued) ++s->written;
    s->changed.notify_all();
  }
  s->running = false;
  s->changed.notify_all();
}

}  // namespace

ConsoleEcho::ConsoleEcho(std::size_t capacity, Write write) : state_(std::make_shared<State>()) {
  state_->capacity = capacity;
  state_->write = std::move(write);
  state_->running = true;
  try {
    start_background_thread([s = state_] {
      set_current_thread_name("log_console");
      run_console_echo(s);
    });
  } catch (const std::system_error&) {
    state_->running = false;  // no thread: the copy is left out
  }
}

ConsoleEcho::~ConsoleEcho() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->changed.notify_all();
}

void ConsoleEcho::push(std::string_view line) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return;
    if (state_->lines.size() >= state_->capacity) {
      ++state_->dropped;
      return;
    }
    state_->lines.emplace_back(line);
    ++state_->pushed;
  }
  state_->changed.notify_all();
}

bool ConsoleEcho::wait_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->pushed;
  return state_->changed.wait_until(lock, deadline, [&] {
    return !state_->running || (state_->written >= target && state_->dropped == 0 && !state_->writing);
  });
}

}  // namespace glw
