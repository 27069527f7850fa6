/*
 * Name handling for entry-point lookup, and the default library seam that the whole process
 * shares.
 */
#include "platform/dynamic_library.hpp"

namespace glw {

std::expected<std::string, LibraryErrorKind> entry_point_c_name(std::string_view name) {
  const auto nul = name.find('\0');
  // A NUL anywhere but in the last byte is refused: "f\0" passes, while "f\0\0" and "a\0b" fail.
  if (nul != std::string_view::npos && nul + 1 < name.size()) {
    return std::unexpected(LibraryErrorKind{LibraryErrorKind::NulInName});
  }
  if (nul != std::string_view::npos) name.remove_suffix(1);
  return std::string(name);
}

std::string_view without_trailing_nuls(std::string_view name) {
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  return name;
}

const DynamicLibraries& system_libraries() {
  // Built once on the first call and kept until the process ends.
  static const DynamicLibraries libraries;
  return libraries;
}

}  // namespace glw
