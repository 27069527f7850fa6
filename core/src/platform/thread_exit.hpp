#pragma once
// Clean-up when a thread ends, behind the system seam. C++ thread_local objects with
// destructors are unsafe on mingw threads: their storage can be freed before the destructor
// runs. Keep per-thread state in trivial thread_local variables and register its clean-up here.

namespace glw {

// Calls fn(arg) once when the calling thread ends (in the reverse order of registration).
// Not called for the main thread at process exit.
void at_thread_exit(void (*fn)(void*), void* arg);

}  // namespace glw
