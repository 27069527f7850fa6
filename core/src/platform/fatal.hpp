#pragma once
// Last words of a dying process: fatal signals and unhandled exceptions.
#include <string>

namespace glw {

// `report` gets a one-line description of what killed the process ("fatal signal ...",
// "unhandled exception ..."); the process dies after it returns. Each thread that fails calls
// it, so threads that fail together all do (`report` decides which one reports); a second
// fault on a thread inside its own report goes straight to the default handling.
void install_fatal_handlers(void (*report)(const char* description));

// `end` ends the process once its display server went away under it (Linux: the X server closed
// the connection), after a line naming the display was logged. It runs on the thread that found
// the loss, inside the window system's library, and must not return. Windows has no such loss.
void install_display_lost_end(void (*end)());

// The current call stack, one frame per line, skipping the innermost `skip` frames.
// Windows frames are "module+0xoffset".
std::string capture_backtrace(int skip);

}  // namespace glw
