#pragma once
// A process-wide cell set once by the first successful load and never cleared. Loading runs
// without a lock; when two threads race, one result is kept and the other is released.
#include <atomic>
#include <expected>
#include <memory>

namespace glw {

template <class T>
class OnceCell {
 public:
  const T* get() const { return value_.load(std::memory_order_acquire); }

  // Returns the stored value, loading it first when the cell is empty. `load` returns
  // std::expected<T, E>; `release` frees a result that lost the race.
  template <class Load, class Release>
  auto get_or_load(Load&& load, Release&& release) -> std::expected<const T*, typename decltype(load())::error_type> {
    if (const T* stored = get()) return stored;
    auto loaded = load();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    auto fresh = std::make_unique<T>(std::move(*loaded));
    T* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
      return fresh.release();  // kept for the rest of the process
    }
    release(*fresh);
    return expected;
  }

 private:
  std::atomic<T*> value_{nullptr};
};

}  // namespace glw
