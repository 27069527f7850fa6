#pragma once
// User ids for tests that run a program as a user of its own (only root can), so that folder
// permissions hold for it or a per-user limit (RLIMIT_NPROC counts every thread of a user)
// counts its threads alone. Made from the test process's id, so tests running side by side never
// share one; ids this high belong to no one on the machine.
#include <sys/types.h>
#include <unistd.h>

namespace glw::test {

inline constexpr unsigned OWN_USERS_PER_TEST = 4;

// The `which`-th (below OWN_USERS_PER_TEST) user id of this test process.
inline uid_t own_user_id(unsigned which = 0) {
  return 1'900'000'000u + static_cast<uid_t>(::getpid()) * OWN_USERS_PER_TEST + which;
}

}  // namespace glw::test
