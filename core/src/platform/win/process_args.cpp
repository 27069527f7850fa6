/*
 * Gets the arguments from the wide command line, not from argv, and turns each into UTF-8 together
 * with a flag saying whether it converted exactly.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/process_args.hpp"
#include "platform/win/wide.hpp"

namespace glw {
namespace {

// A high surrogate counts as paired only when a low surrogate follows it. A lone low surrogate, or
// a high one followed by something else such as 0xD800 then 'a', returns true.
bool has_unpaired_surrogate(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

// argc and argv are ignored. If the split fails the list is empty; otherwise entry 0, the program
// name, is skipped.
std::vector<ProcessArg> process_arguments(int, char**) {
  std::vector<ProcessArg> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view raw(argv[i]);
    args.push_back({win::narrow(raw), !has_unpaired_surrogate(raw)});
  }
  LocalFree(argv);
  return args;
}

// Does nothing on this platform.
void blank_process_argument(int, char**, std::size_t, std::size_t, std::size_t) {}

}  // namespace glw
