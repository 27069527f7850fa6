#pragma once
// The process's own arguments as the operating system hands them over.
#include <cstddef>
#include <string>
#include <vector>

namespace glw {

struct ProcessArg {
  std::string text;  // UTF-8; invalid parts already replaced by U+FFFD
  bool valid = true;  // false when the original was not valid Unicode
};

// The arguments after the program path, in order. Windows reads its own command line
// (argc/argv are ignored there: they went through the ANSI code page).
std::vector<ProcessArg> process_arguments(int argc, char** argv);

// Overwrites `length` characters of the argument at `index` (counted as above), from `offset`, in
// the process's own argument memory, so that other local users no longer read them in the process
// list: Linux shows every process's arguments to every user (/proc/<pid>/cmdline, ps), the way a
// database client blanks a password given on its command line. Windows shows a command line to its
// own user and administrators only, and there this does nothing. Out-of-range spans are ignored.
void blank_process_argument(int argc, char** argv, std::size_t index, std::size_t offset, std::size_t length);

}  // namespace glw
