#pragma once
// How long a test waits for something that should come at once before it calls it a hang. Not a
// time limit: generous enough for a loaded machine, yet well inside the program's deadline, so a
// broken build fails with a message and the program's other results still show.
#include <chrono>

namespace glw::test {

inline constexpr std::chrono::seconds HANG_GUARD{30};

}  // namespace glw::test
