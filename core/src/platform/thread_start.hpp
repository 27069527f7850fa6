#pragma once
// Starting a thread as an error value: a thread that cannot start (no room for its stack, too
// many threads for its user, no memory for its state) is an IoError, never an exception that
// nothing catches. Every thread of the program's own starts here, and first takes the room its
// fault report needs (reserve_fault_stack), so a stack overflow on it is reported too.
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/io_error.hpp"
#include "platform/fatal.hpp"

namespace glw {

// The error of a thread start that failed with `code`.
IoError thread_start_error(const std::error_code& code);
// The error a test put in place of every start (detail/thread_start_refusal.hpp); none normally.
std::optional<IoError> refused_thread_start();

template <class Body>
IoResult<std::thread> start_thread(Body&& body) {
  if (auto refused = refused_thread_start()) return std::unexpected(std::move(*refused));
  try {
    return std::thread([b = std::forward<Body>(body)]() mutable {
      reserve_fault_stack();
      b();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(thread_start_error(e.code()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::out_of_memory());
  }
}

}  // namespace glw
