#pragma once
// Whether this process can start a number of threads at once, each with the default stack, as
// a library's pthread_create without attributes makes them. libx265 starts its threads that way
// and never looks at the result: a thread that cannot start (too little address space, too
// many threads for the user) leaves the opening waiting for it for ever, so the encoder asks
// this first.
#include <expected>
#include <string>

namespace glw {

struct ThreadRoomError {
  int code = 0;      // pthread_create's error number
  std::string text;  // how many were needed, how many started, and why the next did not
};

// Starts `count` threads that wait until all have started (or one could not), then lets them
// end and joins them.
std::expected<void, ThreadRoomError> threads_can_start(unsigned count);

}  // namespace glw
