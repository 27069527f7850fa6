// The command-line parser over arbitrary arguments: NUL bytes split the input into them.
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
  return 0;
}
