/*
 * Implements a ring of sequence-numbered cells: a cell whose seq equals a position is free for the
 * push at it, seq of position plus one holds that push's message, and the pop there frees it for
 * the next lap. Producers count pushes and wake the consumer only when it said it sleeps.
 */
#include "app/log_queue.hpp"

namespace glw {

// Each cell starts with seq equal to its index, so the first lap's push at position i finds its
// cell free.
LogQueue::LogQueue(std::size_t capacity) : cells_(capacity), mask_(capacity - 1) {
  // capacity is a power of two
  for (std::size_t i = 0; i < capacity; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
}

bool LogQueue::try_push(LogMsg& msg) {
  std::uint64_t pos = enqueue_pos_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[pos & mask_];
    const std::uint64_t seq = cell.seq.load(std::memory_order_acquire);
    // Negative: the cell still holds last lap's message. With capacity 4, a push at 4 finds cell 0
    // at seq 1 while unpopped: diff -3, full.
    const auto diff = static_cast<std::int64_t>(seq - pos);
    if (diff == 0) {
      if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.msg = std::move(msg);
        cell.seq.store(pos + 1, std::memory_order_release);
        pushes_.fetch_add(1, std::memory_order_seq_cst);
        if (consumer_sleeping_.load(std::memory_order_seq_cst)) {
          // Taking the lock orders this wake after the consumer's last look at pushes_.
          std::lock_guard lock(wake_mutex_);
          wake_.notify_one();
        }
        return true;
      }
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = enqueue_pos_.load(std::memory_order_relaxed);
    }
  }
}

std::optional<LogMsg> LogQueue::try_pop() {
  std::uint64_t pos = dequeue_pos_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[pos & mask_];
    const std::uint64_t seq = cell.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::int64_t>(seq - (pos + 1));
    if (diff == 0) {
      if (dequeue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        LogMsg out = std::move(cell.msg);
        cell.msg = LogMsg{};
        // Position plus capacity frees the cell for the push one lap later.
        cell.seq.store(pos + mask_ + 1, std::memory_order_release);
        return out;
      }
    } else if (diff < 0) {
      return std::nullopt;  // empty
    } else {
      pos = dequeue_pos_.load(std::memory_order_relaxed);
    }
  }
}

LogMsg LogQueue::pop() {
  for (;;) {
    // Read before trying: a push landing after the failed try_pop changes the count, so the wait
    // returns at once.
    const std::uint32_t seen = pushes_.load(std::memory_order_seq_cst);
    if (auto msg = try_pop()) return std::move(*msg);
    std::unique_lock lock(wake_mutex_);
    consumer_sleeping_.store(true, std::memory_order_seq_cst);
    wake_.wait(lock, [&] { return pushes_.load(std::memory_order_seq_cst) != seen; });
    consumer_sleeping_.store(false, std::memory_order_relaxed);
  }
}

}  // namespace glw
