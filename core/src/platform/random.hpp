#pragma once
// Random bytes from the operating system's generator, behind the system seam.
#include <cstdint>
#include <span>

#include "base/io_error.hpp"

namespace glw {

// Fills `out` completely, or fails with the system's error and leaves it unspecified.
IoResult<void> fill_random(std::span<std::uint8_t> out);

}  // namespace glw
