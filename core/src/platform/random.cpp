/*
 * Backs system_random() with one function-local SystemRandom that forwards each fill to
 * fill_random.
 */
#include "platform/random.hpp"

namespace glw {
namespace {

class SystemRandom final : public RandomSource {
 public:
  IoResult<void> fill(std::span<std::uint8_t> out) override { return fill_random(out); }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom random;
  return random;
}

}  // namespace glw
