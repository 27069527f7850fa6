#pragma once
// For tests of what a failed thread start does: while a refusal lives, every start_thread
// fails with its error, as on a system where no thread can start.
#include "base/io_error.hpp"

namespace glw {

class ThreadStartRefusal {
 public:
  explicit ThreadStartRefusal(IoError error);
  ~ThreadStartRefusal();
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;
};

}  // namespace glw
