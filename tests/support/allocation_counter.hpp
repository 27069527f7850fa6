#pragma once
// Counts heap allocations while counting is on, for tests that show a path allocates nothing,
// and refuses large ones while a refusal is in place, for tests of a process whose memory ran
// out (support/allocation_control.hpp). Replaces the global operator new and delete: include it
// in exactly one file of a test program.
#include <new>

#include "support/allocation_control.hpp"

// None of these is inlined, so that optimised builds never see malloc meet operator delete
// or a new-expression meet free().
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = glw::test::allocate_or_null(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return glw::test::allocate_or_null(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return glw::test::allocate_or_null(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
