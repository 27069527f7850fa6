#pragma once
// Thread names and priorities behind the system seam.
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"

namespace glw {

// Names the calling thread for our log lines and for debuggers.
void set_current_thread_name(std::string_view name);
// The calling thread's name: "main" on the main thread, "?" for a thread never named.
std::string_view current_thread_name();
// The names of the threads still running that the process's end waits for: the main thread
// first ("main" unless it was named), then each thread named so far and not ended yet, in the
// order they were first named. Left out: the calling thread, threads never named, and those
// started by start_background_thread (nobody waits for them).
std::vector<std::string> running_thread_names();

enum class ThreadPriority { BelowNormal, Normal, AboveNormal, Highest, TimeCritical };
// Failure is for the caller to log as a warning; it never stops a thread.
IoResult<void> set_current_thread_priority(ThreadPriority priority);

// Puts the calling thread into the multimedia scheduler's "Games" task (MMCSS on Windows;
// nothing to do on Linux) until leave_games_task() on the same thread. Failure is a warning.
IoResult<void> join_games_task();
// Undoes a successful join_games_task(); nothing when there was none.
void leave_games_task();
// Whether the calling thread holds the "Games" task (always false on Linux).
bool games_task_joined();

// Applies the name at the operating-system level (backend).
void set_os_thread_name(std::string_view name);

}  // namespace glw
