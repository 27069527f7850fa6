#pragma once
// The test's own X display, driven from outside the program as a person would: the pointer
// moved out of the way, and a process's windows asked to close as the title bar's close
// button asks (WM_DELETE_WINDOW; without a window manager nobody else sends it).
#include <sys/types.h>

namespace glw::test {

// Moves the pointer of the display that DISPLAY names; false when it cannot be opened.
bool move_pointer_to(int x, int y);

// Asks every top-level window of that process (by _NET_WM_PID) to close; the number asked.
int close_windows_of(pid_t pid);

}  // namespace glw::test
