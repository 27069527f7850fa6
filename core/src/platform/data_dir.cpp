/*
 * Gives glintway under the local application-data folder, or nothing without that folder.
 */
#include "platform/system.hpp"

namespace glw {

std::optional<std::filesystem::path> data_dir() {
  auto base = local_app_data_dir();
  if (!base) return std::nullopt;
  return *base / "glintway";
}

}  // namespace glw
