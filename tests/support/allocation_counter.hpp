#pragma once
// Counts heap allocations while counting is on, for tests that show a path allocates nothing.
// Replaces the global operator new and delete: include it in exactly one file of a test program.
#include <atomic>
#include <cstdlib>
#include <new>

namespace glw::test {
inline std::atomic<bool> counting_allocations{false};
inline std::atomic<long> allocations_counted{0};

// Runs `body` with counting on and returns the number of allocations it made.
template <class F>
long count_allocations(F&& body) {
  allocations_counted = 0;
  counting_allocations = true;
  body();
  counting_allocations = false;
  return allocations_counted.exchange(0);
}
}  // namespace glw::test

// None of these is inlined, so that optimised builds never see malloc meet operator delete
// or a new-expression meet free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (glw::test::counting_allocations.load(std::memory_order_relaxed)) {
    glw::test::allocations_counted.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
