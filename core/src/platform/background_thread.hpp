#pragma once
// Threads nobody waits for: a name's resolution a cancel left behind, the log writer, the
// --duration timer, an HTTP exchange a cancel gave up on. They are never detached: with MinGW's
// threads library the end of a detached thread can crash the process, or the thread never runs
// (under Wine on a busy machine, 3 of 2000 detached threads never ran, and others ended in a page
// fault in the library's start routine). Each stays joinable: one that has ended is joined when
// the next one starts, and what still runs at exit ends with the process.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/io_error.hpp"

namespace glw {

// Starts `body` on such a thread; a thread that cannot start is the error.
IoResult<void> start_background_thread(std::function<void()> body);

// Takes over a running thread that sets `ended` as the last thing it does.
void keep_background_thread(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);

}  // namespace glw
