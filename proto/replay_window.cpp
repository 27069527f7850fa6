/*
 * Applies the replay test. A number above the highest always passes. A lower number passes only
 * when it is fewer than 1024 below the highest and not yet marked.
 */
#include "proto/replay_window.hpp"

namespace glw {

bool ReplayWindow::would_accept(std::uint64_t n) const {
  if (!seen_any_ || n > highest_) return true;
  return highest_ - n < SIZE && !test_bit(n);
}

bool ReplayWindow::accept(std::uint64_t n) {
  if (!seen_any_) {
    seen_any_ = true;
    highest_ = n;
    set_bit(n);
    return true;
  }
  if (n > highest_) {
    if (n - highest_ < SIZE) {
      // Each bit slot is shared by numbers 1024 apart, so the slots of the skipped numbers are
      // cleared.
      for (std::uint64_t i = highest_ + 1; i < n; ++i) clear_bit(i);
    } else {
      bits_.fill(0);
    }
    highest_ = n;
    set_bit(n);
    return true;
  }
  if (highest_ - n >= SIZE || test_bit(n)) return false;
  set_bit(n);
  return true;
}

}  // namespace glw
