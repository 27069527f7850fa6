#pragma once
// Last words of a dying process: fatal signals and unhandled exceptions.
#include <cstddef>
#include <span>

namespace glw {

// `report` gets a one-line description of what killed the process ("fatal signal ...",
// "unhandled exception ..."); the process dies after it returns. Each thread that fails calls
// it, so threads that fail together all do (`report` decides which one reports); a second
// fault on a thread inside its own report goes straight to the default handling. The calling
// thread gets its fault stack here (reserve_fault_stack).
void install_fatal_handlers(void (*report)(const char* description));

// Room for the calling thread's fault report that a stack overflow cannot take away: Linux, an
// alternate signal stack of its own; Windows, stack kept back for the handler after an overflow.
// Once per thread (later calls do nothing); what it takes is freed when the thread ends. Every
// thread started through start_thread calls it first; naming a thread calls it too, for threads
// started otherwise.
void reserve_fault_stack();

// `end` ends the process once its display server went away under it (Linux: the X server closed
// the connection), after a line naming the display was logged. It runs on the thread that found
// the loss, inside the window system's library, and must not return. Windows has no such loss.
void install_display_lost_end(void (*end)());

// Writes the current call stack into `room`, one frame a line ("   0: ...", no line feed after
// the last), skipping the innermost `skip` frames, and returns the bytes written; what does not
// fit is left out. Allocates nothing, so a crash with the memory used up or the heap broken still
// gets its backtrace. Windows frames are "module+0xoffset".
std::size_t write_backtrace(std::span<char> room, int skip);

}  // namespace glw
