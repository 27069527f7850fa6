/*
 * Gives the machine's name: COMPUTERNAME when set, else the host name, refused when empty or not
 * valid UTF-8.
 */
#include "platform/computer_name.hpp"

#include <unistd.h>

#include <array>

#include "base/utf.hpp"
#include "platform/system.hpp"

namespace glw {

std::optional<std::string> computer_name() {
  if (auto name = env_var("COMPUTERNAME")) return name;
  std::array<char, 256> buffer{};
  // Passing one byte less keeps a terminating NUL even if the name is truncated.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  std::string name(buffer.data());
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace glw
