#pragma once
// Between the thread names and start_background_thread: which named threads the process's end
// waits for.

namespace glw {

// The calling thread is one nobody waits for: running_thread_names leaves it out.
void mark_thread_not_waited_for();

}  // namespace glw
