#pragma once
// How a part of the program tells the process that it is asked to end (the tray's Quit, the
// viewer's Leave, an end signal), for whoever listens: the last resort of a stop
// (app/stop_watchdog.hpp) starts its bound then. Nothing listens before that runs.
namespace glw {

// Any thread but a signal handler.
void ask_process_end();
// Set once; `listener` runs on the asking thread and must return promptly.
void listen_for_end_requests(void (*listener)());

}  // namespace glw
