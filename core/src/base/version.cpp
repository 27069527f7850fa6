/*
 * Reads up to three dot-separated numbers of at most 65535 each, using 0 for any part that fails
 * to parse: "1.x.3" gives 1.0.3, "70000.1" gives 0.1.0 and "1.2" gives 1.2.0.
 */
#include "base/version.hpp"

#include "base/whole_number.hpp"

namespace glw {

AppVersion parse_version_text(std::string_view text) {
  std::uint16_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    parts[i] = parse_whole<std::uint16_t>(part).value_or(0);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

}  // namespace glw
