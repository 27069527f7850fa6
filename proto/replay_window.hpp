#pragma once
// Replay protection for sealed datagrams: the highest packet number accepted and a bitmap of the
// 1024 numbers at and below it. Feed it only numbers of datagrams that opened (authenticated),
// so forged numbers can never move the window.
#include <array>
#include <cstdint>

namespace glw {

class ReplayWindow {
 public:
  static constexpr std::uint64_t SIZE = 1024;

  // True (and recorded) when n was not seen before and is not more than 1023 below the highest.
  bool accept(std::uint64_t n);
  // The same test without recording anything.
  bool would_accept(std::uint64_t n) const;
  void reset() { *this = ReplayWindow{}; }
  // A window that refuses everything at or below `highest` (numbers of one sender seen before).
  static ReplayWindow resumed_after(std::uint64_t highest) {
    ReplayWindow window;
    window.seen_any_ = true;
    window.highest_ = highest;
    window.bits_.fill(~std::uint64_t{0});
    return window;
  }

  bool seen_any() const { return seen_any_; }
  std::uint64_t highest() const { return highest_; }

 private:
  bool test_bit(std::uint64_t n) const { return (bits_[(n / 64) % 16] >> (n % 64)) & 1; }
  void set_bit(std::uint64_t n) { bits_[(n / 64) % 16] |= std::uint64_t{1} << (n % 64); }
  void clear_bit(std::uint64_t n) { bits_[(n / 64) % 16] &= ~(std::uint64_t{1} << (n % 64)); }

  bool seen_any_ = false;
  std::uint64_t highest_ = 0;
  std::array<std::uint64_t, 16> bits_{};
};

}  // namespace glw
