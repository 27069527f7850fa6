#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace glw {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t now_us() override { return glw::now_us(); }
  // The system's sleep may end a little before our counter says so (seen under Wine), so
  // sleep again for what is left.
  void sleep_until_us(std::uint64_t deadline_us) override {
    for (std::uint64_t now = glw::now_us(); now < deadline_us; now = glw::now_us()) {
      std::this_thread::sleep_for(std::chrono::microseconds(deadline_us - now));
    }
  }
};

}  // namespace

// Never destroyed: a thread that logs while the process exits (the --duration timer firing just as
// the program ends) still reads the time through it after the statics are gone.
Clock& system_clock() {
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace glw
