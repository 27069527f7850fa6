// The command-line parser over arbitrary arguments: NUL bytes split the input into them.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back().push_back(static_cast<char>(data[i]));
  }
  const auto parsed = glw::parse_args(args, glw::Settings{});
  if (!parsed && parsed.error().empty()) __builtin_trap();  // every usage error has a message
  // The token spans that get overwritten lie inside their arguments and hold hex digits only.
  for (const glw::ArgSpan& span : glw::token_spans(args)) {
    if (span.index >= args.size() || span.length != 32 || span.offset > args[span.index].size() - span.length) __builtin_trap();
    for (std::size_t i = 0; i < span.length; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(args[span.index][span.offset + i]))) __builtin_trap();
  }
  return 0;
}
