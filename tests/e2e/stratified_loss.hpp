// What a lossy link does to each datagram of one direction: whether it is dropped, and how long
// the survivors wait. Loss is stratified: in every block of 100 consecutive datagrams exactly
// `percent` are dropped, at positions drawn anew for each block. That keeps a measured rate
// exact to the block without a regular pattern a receiver could lock onto. Draws take the
// generator's raw output (mt19937's is fixed by the standard, distributions are not), so a seed
// gives the same pattern with any standard library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>

namespace glw::test {

class StratifiedLoss {
 public:
  static constexpr int BLOCK = 100;

  // `percent` in 0..100; `delay` every datagram waits, give or take up to `jitter`, drawn
  // uniformly per datagram. `seed` and `stream` (one per direction) pick the generators.
  StratifiedLoss(int percent, std::chrono::microseconds delay, std::chrono::microseconds jitter, std::uint32_t seed,
                 std::uint32_t stream)
      : percent_(percent), delay_(delay), jitter_(jitter) {
    // Separate generators: the drop positions do not depend on whether there is jitter.
    std::seed_seq loss_seed{seed, stream, 1u}, delay_seed{seed, stream, 2u};
    loss_rng_.seed(loss_seed);
    delay_rng_.seed(delay_seed);
  }

  // For the next datagram of the direction: true to drop it.
  bool drop_next() {
    if (position_ == 0) draw_block();
    const bool drop = dropped_[static_cast<std::size_t>(position_)];
    position_ = (position_ + 1) % BLOCK;
    return drop;
  }

  // How long the next surviving datagram waits.
  std::chrono::microseconds next_delay() {
    if (jitter_.count() <= 0) return delay_;
    const auto span = static_cast<std::uint32_t>(2 * jitter_.count() + 1);
    return delay_ - jitter_ + std::chrono::microseconds(delay_rng_() % span);
  }

 private:
  // A partial Fisher-Yates shuffle of the block's positions; its first `percent` are dropped.
  // The modulo's bias (2^32 is not a multiple of 100) is below one in 40 million.
  void draw_block() {
    std::array<int, BLOCK> order{};
    std::iota(order.begin(), order.end(), 0);
    dropped_.fill(false);
    for (int i = 0; i < percent_; ++i) {
      const auto pick = i + static_cast<int>(loss_rng_() % static_cast<std::uint32_t>(BLOCK - i));
      std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(pick)]);
      dropped_[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = true;
    }
  }

  int percent_;
  std::chrono::microseconds delay_, jitter_;
  std::mt19937 loss_rng_, delay_rng_;
  std::array<bool, BLOCK> dropped_{};
  int position_ = 0;
};

}  // namespace glw::test
