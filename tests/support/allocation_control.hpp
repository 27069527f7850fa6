#pragma once
// What the replaced operator new of support/allocation_counter.hpp counts and refuses; any file of
// the test program that includes it may use this.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace glw::test {
inline std::atomic<bool> counting_allocations{false};
inline std::atomic<long> allocations_counted{0};
// Allocations of at least this many bytes fail (the largest size_t: none does).
inline std::atomic<std::size_t> refused_from{std::numeric_limits<std::size_t>::max()};

// Runs `body` with counting on and returns the number of allocations it made.
template <class F>
long count_allocations(F&& body) {
  allocations_counted = 0;
  counting_allocations = true;
  body();
  counting_allocations = false;
  return allocations_counted.exchange(0);
}

// While it lives, every allocation of at least `bytes` fails as it does where memory ran out:
// null from the nothrow forms, std::bad_alloc from the others.
class RefuseAllocations {
 public:
  explicit RefuseAllocations(std::size_t bytes) { refused_from = bytes; }
  ~RefuseAllocations() { refused_from = std::numeric_limits<std::size_t>::max(); }
  RefuseAllocations(const RefuseAllocations&) = delete;
  RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

// The allocation, or null when it is refused or malloc has nothing.
inline void* allocate_or_null(std::size_t size) {
  if (counting_allocations.load(std::memory_order_relaxed)) allocations_counted.fetch_add(1, std::memory_order_relaxed);
  if (size >= refused_from.load(std::memory_order_relaxed)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace glw::test
