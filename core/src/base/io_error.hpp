#pragma once
// The error of a file, socket or system call: the operating system's code and its text.
#include <cerrno>
#include <expected>
#include <string>

namespace glw {

struct IoError {
  enum class Kind {
    Other,
    NotFound,
    AlreadyExists,
    InvalidData,
    InvalidInput,
    PermissionDenied,
    TimedOut,
    WouldBlock,
    ConnectionReset,
    Interrupted,
  };
  Kind kind = Kind::Other;
  std::string text;  // shown to users and in logs, e.g. "No such file or directory (os error 2)"
  int code = 0;      // the system's error code; 0 when the error is our own

  static IoError other(std::string t) { return {Kind::Other, std::move(t)}; }
  static IoError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
  static IoError interrupted(std::string t) { return {Kind::Interrupted, std::move(t)}; }
  // Memory the process asked for and did not get: a buffer, or a thread's stack or state.
  static IoError out_of_memory() { return {Kind::Other, "out of memory", ENOMEM}; }
  bool not_found() const { return kind == Kind::NotFound; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace glw
