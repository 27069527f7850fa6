#include "app/console_echo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/background_thread.hpp"
#include "platform/threads.hpp"

namespace glw {

struct ConsoleEcho::State {
  struct Entry {
    std::string text;
    std::uint8_t outputs = 0;
  };

  Write write;
  std::mutex mutex;
  std::condition_variable changed;
  // A ring of `capacity` entries made up front: queueing moves a finished string into a slot,
  // which never allocates.
  std::vector<Entry> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  std::uint64_t dropped = 0;
  std::uint64_t pushed = 0;   // lines ever queued
  std::uint64_t written = 0;  // of those, written or found dropped
  bool writing = false;       // a line or the dropped count is being written
  bool closing = false;
  bool running = false;

  // Under the lock: nothing here allocates or throws.
  void put(std::string& text, std::uint8_t outputs) {
    if (count >= ring.size()) {
      ++dropped;
      return;
    }
    Entry& slot = ring[(head + count) % ring.size()];
    slot.text.swap(text);
    slot.outputs = outputs;
    ++count;
    ++pushed;
  }
  bool all_written(std::uint64_t target) const {
    return !running || (written >= target && dropped == 0 && !writing);
  }
};

namespace {

void run_console_echo(const std::shared_ptr<ConsoleEcho::State>& s) {
  std::string line;
  std::uint8_t outputs = 0;
  for (;;) {
    std::uint64_t lost = 0;
    bool queued = false;
    {
      std::unique_lock lock(s->mutex);
      s->changed.wait(lock, [&] { return s->closing || s->count != 0 || s->dropped != 0; });
      if (s->count == 0 && s->dropped == 0) break;  // closing with nothing left
      queued = s->count != 0;
      if (queued) {
        ConsoleEcho::State::Entry& slot = s->ring[s->head];
        line.clear();
        line.swap(slot.text);
        outputs = slot.outputs;
        s->head = (s->head + 1) % s->ring.size();
        --s->count;
      } else {
        lost = s->dropped;
        s->dropped = 0;
      }
      s->writing = true;
    }
    // The count's line is made outside the lock: nothing that can throw runs under it.
    if (!queued) {
      line = fmt::format("{} log lines dropped: console blocked\n", lost);
      outputs = TO_STANDARD_ERROR | TO_DEBUGGER;
    }
    s->write(line, outputs);
    {
      std::lock_guard lock(s->mutex);
      s->writing = false;
      if (queued) ++s->written;
    }
    s->changed.notify_all();
  }
  {
    std::lock_guard lock(s->mutex);
    s->running = false;
  }
  s->changed.notify_all();
}

}  // namespace

ConsoleEcho::ConsoleEcho(std::size_t capacity, Write write) : state_(std::make_shared<State>()) {
  state_->write = std::move(write);
  state_->ring.resize(std::max<std::size_t>(capacity, 1));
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

namespace {

// Queues a copy of `line`, made before the lock is taken; false when `wait` is off and another
// thread holds the lock.
bool enqueue(ConsoleEcho::State& s, std::string_view line, std::uint8_t outputs, bool wait) {
  std::string text(line);
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (wait) lock.lock();
    else if (!lock.try_lock()) return false;
    if (!s.running) return true;
    s.put(text, outputs);
  }
  s.changed.notify_all();
  return true;
}

}  // namespace

void ConsoleEcho::push(std::string_view line, std::uint8_t outputs) { (void)enqueue(*state_, line, outputs, true); }

bool ConsoleEcho::try_push(std::string_view line, std::uint8_t outputs) {
  return enqueue(*state_, line, outputs, false);
}

bool ConsoleEcho::wait_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->pushed;
  return state_->changed.wait_until(lock, deadline, [&] { return state_->all_written(target); });
}

bool ConsoleEcho::wait_written_if_free(std::chrono::steady_clock::time_point deadline) {
  std::optional<std::uint64_t> target;
  for (;;) {
    {
      std::unique_lock lock(state_->mutex, std::try_to_lock);
      if (lock) {
        if (!target) target = state_->pushed;
        if (state_->all_written(*target)) return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::mutex& ConsoleEcho::queue_mutex() { return state_->mutex; }

}  // namespace glw
