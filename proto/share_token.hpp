#pragma once
// The 16 random bytes that name one share; every key of the share derives from them.
#include <array>
#include <cstdint>

namespace glw {

struct ShareToken {
  std::array<std::uint8_t, 16> bytes{};
  friend bool operator==(const ShareToken&, const ShareToken&) = default;
};

}  // namespace glw
