#include <cstring>

#include "base/utf.hpp"
#include "platform/process_args.hpp"

namespace glw {

std::vector<ProcessArg> process_arguments(int argc, char** argv) {
  std::vector<ProcessArg> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view raw(argv[i]);
    ProcessArg arg;
    arg.valid = is_valid_utf8(raw);
    // Round trip through UTF-16 replaces each bad sequence with U+FFFD.
    arg.text = arg.valid ? std::string(raw) : utf16_to_utf8(utf8_to_utf16(raw));
    args.push_back(std::move(arg));
  }
  return args;
}

void blank_process_argument(int argc, char** argv, std::size_t index, std::size_t offset, std::size_t length) {
  if (argv == nullptr || argc < 1 || index >= static_cast<std::size_t>(argc - 1)) return;
  char* arg = argv[index + 1];
  if (arg == nullptr) return;
  const std::size_t size = std::strlen(arg);
  if (offset > size || length > size - offset) return;
  // The same length, and the terminating NULs stay: the kernel shows the memory as it is.
  std::memset(arg + offset, 'x', length);
}

}  // namespace glw
