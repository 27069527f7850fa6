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

}  // namespace glw
