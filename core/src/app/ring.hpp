#pragma once
// SpscRing: the bounded, lock-free hand-off between exactly one producer thread and one
// consumer thread. push hands the value back when full, pop returns nothing when empty,
// neither waits; whichever endpoint is released last frees the ring and what it still holds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace glw {

template <class T>
class RingProducer;
template <class T>
class RingConsumer;

// The shared block; only the two endpoints touch it.
template <class T>
struct alignas(128) SpscRing {
  alignas(128) std::atomic<std::uint64_t> head{0};  // next position to take; consumer writes
  alignas(128) std::atomic<std::uint64_t> tail{0};  // next free position; producer writes
  alignas(128) std::atomic<std::uint8_t> flags{0};  // 0x80: the first endpoint is gone
  std::uint64_t capacity = 0;
  // Element places, constructed only while they hold a value.
  T* slots = nullptr;

  explicit SpscRing(std::uint64_t cap) : capacity(cap) {
    if (cap > 0) slots = static_cast<T*>(::operator new(sizeof(T) * cap, std::align_val_t{alignof(T)}));
  }
  ~SpscRing() {
    if (slots != nullptr) ::operator delete(slots, std::align_val_t{alignof(T)});
  }
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::uint64_t slot_of(std::uint64_t p) const { return p < capacity ? p : p - capacity; }
  std::uint64_t next(std::uint64_t p) const { return p + 1 == 2 * capacity ? 0 : p + 1; }
  std::uint64_t fill(std::uint64_t head_pos, std::uint64_t tail_pos) const {
    return tail_pos >= head_pos ? tail_pos - head_pos : tail_pos + 2 * capacity - head_pos;
  }

  // Called by each endpoint as it goes; the second caller destroys what is left and the block.
  static void release(SpscRing* b) {
    // acq_rel: the last endpoint must see every element the other side wrote or took.
    const std::uint8_t prev = b->flags.fetch_or(0x80, std::memory_order_acq_rel);
    if ((prev & 0x80) == 0) return;
    std::uint64_t h = b->head.load(std::memory_order_acquire);
    const std::uint64_t t = b->tail.load(std::memory_order_acquire);
    while (h != t) {
      std::destroy_at(&b->slots[b->slot_of(h)]);
      h = b->next(h);
    }
    delete b;
  }
};

template <class T>
class RingProducer {
 public:
  RingProducer(RingProducer&& o) noexcept : ring_(std::exchange(o.ring_, nullptr)), cached_head_(o.cached_head_), tail_(o.tail_) {}
  RingProducer& operator=(RingProducer&& o) noexcept {
    if (this != &o) {
      reset();
      ring_ = std::exchange(o.ring_, nullptr);
      cached_head_ = o.cached_head_;
      tail_ = o.tail_;
    }
    return *this;
  }
  RingProducer(const RingProducer&) = delete;
  RingProducer& operator=(const RingProducer&) = delete;
  ~RingProducer() { reset(); }

  // Moves the value in, or hands it back when the ring is full.
  std::optional<T> push(T value) {
    auto* r = ring_;
    if (r->fill(cached_head_, tail_) == r->capacity) {
      cached_head_ = r->head.load(std::memory_order_acquire);
      if (r->fill(cached_head_, tail_) == r->capacity) return std::optional<T>(std::move(value));
    }
    std::construct_at(&r->slots[r->slot_of(tail_)], std::move(value));
    tail_ = r->next(tail_);
    r->tail.store(tail_, std::memory_order_release);
    return std::nullopt;
  }

  // Drops this endpoint now (the destructor does the same).
  void reset() {
    if (ring_ != nullptr) SpscRing<T>::release(std::exchange(ring_, nullptr));
  }

 private:
  template <class U>
  friend std::pair<RingProducer<U>, RingConsumer<U>> ring_pair(std::uint64_t capacity);
  explicit RingProducer(SpscRing<T>* r) : ring_(r) {}

  SpscRing<T>* ring_;
  std::uint64_t cached_head_ = 0;
  std::uint64_t tail_ = 0;
};

template <class T>
class RingConsumer {
 public:
  RingConsumer(RingConsumer&& o) noexcept : ring_(std::exchange(o.ring_, nullptr)), head_(o.head_), cached_tail_(o.cached_tail_) {}
  RingConsumer& operator=(RingConsumer&& o) noexcept {
    if (this != &o) {
      reset();
      ring_ = std::exchange(o.ring_, nullptr);
      head_ = o.head_;
      cached_tail_ = o.cached_tail_;
    }
    return *this;
  }
  RingConsumer(const RingConsumer&) = delete;
  RingConsumer& operator=(const RingConsumer&) = delete;
  ~RingConsumer() { reset(); }

  // The oldest value, or nothing when the ring is empty.
  std::optional<T> pop() {
    auto* r = ring_;
    if (head_ == cached_tail_) {
      cached_tail_ = r->tail.load(std::memory_order_acquire);
      if (head_ == cached_tail_) return std::nullopt;
    }
    T* slot = &r->slots[r->slot_of(head_)];
    std::optional<T> out(std::move(*slot));
    std::destroy_at(slot);
    head_ = r->next(head_);
    r->head.store(head_, std::memory_order_release);
    return out;
  }

  void reset() {
    if (ring_ != nullptr) SpscRing<T>::release(std::exchange(ring_, nullptr));
  }

 private:
  template <class U>
  friend std::pair<RingProducer<U>, RingConsumer<U>> ring_pair(std::uint64_t capacity);
  explicit RingConsumer(SpscRing<T>* r) : ring_(r) {}

  SpscRing<T>* ring_;
  std::uint64_t head_ = 0;
  std::uint64_t cached_tail_ = 0;
};

template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> ring_pair(std::uint64_t capacity) {
  auto* block = new SpscRing<T>(capacity);
  return {RingProducer<T>(block), RingConsumer<T>(block)};
}

}  // namespace glw
