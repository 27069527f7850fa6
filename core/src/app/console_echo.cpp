#include "app/console_echo.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text_room.hpp"
#include "platform/background_thread.hpp"
#include "platform/threads.hpp"

namespace glw {

namespace {

// How a line waits for the queue's lock.
enum class Wait { Line, Report };

}  // namespace

struct ConsoleEcho::State {
  struct Entry {
    std::string text;
    std::uint8_t outputs = 0;
    bool in_report_room = false;  // the text is the one in report_room
  };

  Write write;
  Clock* clock = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  // A ring of `capacity` entries and one more, kept for the crash report, made up front:
  // queueing moves a finished string into a slot, which never allocates.
  std::vector<Entry> ring;
  // A crash report is copied here rather than into a string of its own, so it is queued without
  // allocating; taken from its queueing until it is written.
  std::vector<char> report_room;
  std::size_t report_size = 0;
  bool report_room_taken = false;
  std::size_t head = 0;
  std::size_t count = 0;
  std::uint64_t dropped = 0;  // found the queue full
  std::uint64_t pushed = 0;   // lines ever queued
  std::uint64_t written = 0;  // of those, written (or their write failed)
  bool writing = false;       // a line or the dropped count is being written
  bool closing = false;
  bool running = false;

  // Lines that did not get the lock in time; counted without it, so taken by the thread later.
  std::atomic<std::uint64_t> missed{0};
  // Set once by hurry(): on the echo's clock, from when and until when lines are hurried.
  std::atomic<bool> hurried{false};
  std::atomic<std::uint64_t> hurried_from{0};
  std::atomic<std::uint64_t> hurried_until{0};
  // Writes to standard error that failed; the first one's error, set before the count leaves 0.
  std::atomic<std::uint64_t> failed{0};
  std::string first_failure;

  // Under the lock: nothing here allocates or throws.
  bool put(std::string& text, std::uint8_t outputs, bool report) {
    Entry* slot = next_slot(report);
    if (slot == nullptr) return false;
    slot->text.swap(text);
    slot->outputs = outputs;
    return true;
  }
  // The crash report into the report room; false (and nothing counted) when the room is taken.
  bool put_in_report_room(std::string_view text, std::uint8_t outputs, bool& queued) {
    queued = false;
    if (report_room_taken || text.size() > report_room.size()) return false;
    Entry* slot = next_slot(true);
    if (slot == nullptr) return true;
    std::memcpy(report_room.data(), text.data(), text.size());
    report_size = text.size();
    report_room_taken = true;
    slot->in_report_room = true;
    slot->outputs = outputs;
    queued = true;
    return true;
  }
  // The slot for the next line, counted as queued; none (the line counted as dropped) when the
  // queue is full. Ordinary lines leave the last slot for the crash report.
  Entry* next_slot(bool report) {
    if (count >= ring.size() - (report ? 0 : 1)) {
      ++dropped;
      return nullptr;
    }
    Entry& slot = ring[(head + count) % ring.size()];
    ++count;
    ++pushed;
    return &slot;
  }
  bool all_written(std::uint64_t target) const {
    return !running ||
           (written >= target && dropped == 0 && missed.load(std::memory_order_relaxed) == 0 && !writing);
  }

  // When a line that began to wait for the lock at `start_us` gives up.
  std::uint64_t give_up_at(std::uint64_t start_us, Wait wait) const {
    if (wait == Wait::Report) return start_us + duration_us(REPORT_LOCK_WAIT);
    if (!hurried.load(std::memory_order_acquire)) return start_us + duration_us(LOCK_WAIT);
    const std::uint64_t from = std::max(start_us, hurried_from.load(std::memory_order_relaxed));
    return std::min(from + duration_us(HURRIED_LOCK_WAIT), hurried_until.load(std::memory_order_relaxed));
  }

  // Takes the lock unless its holders keep it past the line's wait. It is tried again after
  // every pause, so a waiter that was not scheduled for a while still gets a last look.
  bool lock_within(std::unique_lock<std::mutex>& lock, Wait wait) {
    std::uint64_t start_us = 0;
    for (unsigned tries = 0;; ++tries) {
      if (lock.try_lock()) return true;
      const std::uint64_t now = clock->now_us();
      if (tries == 0) start_us = now;
      else if (now >= give_up_at(start_us, wait)) return false;
      // The holders are quick: a few turns of the scheduler first, then short sleeps.
      if (tries < 64) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // On the echo's thread only.
  void note_failure(const IoError& error) {
    if (failed.load(std::memory_order_relaxed) == 0) {
      try {
        first_failure = error.text;
      } catch (const std::bad_alloc&) {
        // Counted all the same; only its text is lost.
      }
    }
    failed.fetch_add(1, std::memory_order_release);
  }
};

namespace {

// Writes one line; with the memory used up (a copy for the debugger, a notice's text) it
// counts as a failed write rather than ending the thread.
void write_line(ConsoleEcho::State& s, std::string_view line, std::uint8_t outputs) {
  try {
    if (const IoResult<void> result = s.write(line, outputs); !result) s.note_failure(result.error());
  } catch (const std::bad_alloc&) {
    s.note_failure(IoError::other("out of memory"));
  }
}

void run_console_echo(const std::shared_ptr<ConsoleEcho::State>& s) {
  std::string line;
  std::uint8_t outputs = 0;
  for (;;) {
    std::uint64_t lost = 0;
    bool queued = false;
    bool from_report_room = false;
    {
      std::unique_lock lock(s->mutex);
      s->changed.wait(lock, [&] {
        return s->closing || s->count != 0 || s->dropped != 0 || s->missed.load(std::memory_order_relaxed) != 0;
      });
      queued = s->count != 0;
      if (queued) {
        ConsoleEcho::State::Entry& slot = s->ring[s->head];
        line.clear();
        line.swap(slot.text);
        from_report_room = slot.in_report_room;
        slot.in_report_room = false;
        outputs = slot.outputs;
        s->head = (s->head + 1) % s->ring.size();
        --s->count;
      } else {
        lost = s->dropped + s->missed.exchange(0, std::memory_order_relaxed);
        if (lost == 0) break;  // closing with nothing left
        s->dropped = 0;
      }
      s->writing = true;
    }
    // The count's line is made outside the lock: nothing that can throw runs under it.
    if (!queued) {
      char notice[64];
      TextRoom text(notice);
      text.add("{} log lines dropped: console blocked\n", lost);
      write_line(*s, text.text(), TO_STANDARD_ERROR | TO_DEBUGGER);
    } else if (from_report_room) {
      write_line(*s, std::string_view(s->report_room.data(), s->report_size), outputs);
    } else {
      write_line(*s, line, outputs);
    }
    {
      std::lock_guard lock(s->mutex);
      s->writing = false;
      if (queued) ++s->written;
      if (from_report_room) s->report_room_taken = false;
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

ConsoleEcho::ConsoleEcho(std::size_t capacity, Write write, Clock& clock) : state_(std::make_shared<State>()) {
  state_->write = std::move(write);
  state_->clock = &clock;
  state_->ring.resize(std::max<std::size_t>(capacity, 1) + 1);
  state_->report_room.resize(REPORT_ROOM);
  state_->running = true;
  if (!start_background_thread([s = state_] {
        set_current_thread_name("log_console");
        run_console_echo(s);
      }))
    state_->running = false;  // no thread: the copy is left out
}

ConsoleEcho::~ConsoleEcho() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->changed.notify_all();
}

namespace {

// Queues a copy of `line`, made before the lock is taken; false when it was dropped (with the
// memory used up, too).
bool enqueue(ConsoleEcho::State& s, std::string_view line, std::uint8_t outputs, Wait wait) {
  std::string text;
  try {
    text.assign(line);
  } catch (const std::bad_alloc&) {
    s.missed.fetch_add(1, std::memory_order_relaxed);
    s.changed.notify_all();
    return false;
  }
  bool queued = false;
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!s.lock_within(lock, wait)) s.missed.fetch_add(1, std::memory_order_relaxed);
    else if (s.running) queued = s.put(text, outputs, wait == Wait::Report);
  }
  s.changed.notify_all();
  return queued;
}

// The crash report, copied into the report room under the lock: nothing allocated. When the
// room is taken already (a report still on its way) or too small, a copy of its own.
bool enqueue_report(ConsoleEcho::State& s, std::string_view line, std::uint8_t outputs) {
  bool queued = false;
  bool settled = true;  // false: the report needs a copy of its own
  {
    std::unique_lock lock(s.mutex, std::defer_lock);
    if (!s.lock_within(lock, Wait::Report)) s.missed.fetch_add(1, std::memory_order_relaxed);
    else if (s.running) settled = s.put_in_report_room(line, outputs, queued);
  }
  if (!settled) return enqueue(s, line, outputs, Wait::Report);
  s.changed.notify_all();
  return queued;
}

}  // namespace

bool ConsoleEcho::push(std::string_view line, std::uint8_t outputs) {
  return enqueue(*state_, line, outputs, Wait::Line);
}

bool ConsoleEcho::push_report(std::string_view line, std::uint8_t outputs) {
  return enqueue_report(*state_, line, outputs);
}

void ConsoleEcho::hurry(std::chrono::microseconds all_lines) {
  State& s = *state_;
  if (s.hurried.load(std::memory_order_acquire)) return;
  const std::uint64_t now = s.clock->now_us();
  s.hurried_from.store(now, std::memory_order_relaxed);
  s.hurried_until.store(now + duration_us(all_lines), std::memory_order_relaxed);
  s.hurried.store(true, std::memory_order_release);
}

bool ConsoleEcho::wait_written(std::chrono::microseconds within) {
  State& s = *state_;
  const std::uint64_t deadline = s.clock->now_us() + duration_us(within);
  std::optional<std::uint64_t> target;
  for (;;) {
    {
      std::unique_lock lock(s.mutex, std::try_to_lock);
      if (lock) {
        if (!target) target = s.pushed;
        if (s.all_written(*target)) return true;
      }
    }
    // A line that missed the lock counts itself without it, and its wake-up can come just
    // before the thread sleeps: wake it again.
    s.changed.notify_all();
    if (s.clock->now_us() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::uint64_t ConsoleEcho::failed_writes() const { return state_->failed.load(std::memory_order_acquire); }

std::string ConsoleEcho::first_failure() const {
  if (state_->failed.load(std::memory_order_acquire) == 0) return {};
  return state_->first_failure;
}

std::mutex& ConsoleEcho::queue_mutex() { return state_->mutex; }

bool ConsoleEcho::hurried() const { return state_->hurried.load(std::memory_order_acquire); }

}  // namespace glw
