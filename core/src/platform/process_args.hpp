#pragma once
// The process's own arguments as the operating system hands them over.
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

}  // namespace glw
