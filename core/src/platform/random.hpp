#pragma once
// Random bytes from the operating system's generator, behind the system seam.
#include <cstdint>
#include <span>

#include "base/io_error.hpp"

namespace glw {

// Fills `out` completely, or fails with the system's error and leaves it unspecified.
IoResult<void> fill_random(std::span<std::uint8_t> out);

// Where thread logic takes its randomness from: the system's generator, or a fixed
// sequence in tests.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual IoResult<void> fill(std::span<std::uint8_t> out) = 0;
};

// fill_random().
RandomSource& system_random();

}  // namespace glw
