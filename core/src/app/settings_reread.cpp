/*
 * Reads config.ini again and returns its settings only when the file itself could be read. A
 * warning that begins with reading becomes the error; read_config_file gives one for a failed,
 * oversized or non-UTF-8 read. Bad lines still load with their defaults.
 */
#include "app/settings_reread.hpp"

#include <algorithm>

namespace glw {

std::expected<Settings, std::string> reread_config_file(const std::filesystem::path& path) {
  LoadedSettings loaded = read_config_file(path);
  const auto unread = std::find_if(loaded.warnings.begin(), loaded.warnings.end(),
                                   [](const std::string& w) { return w.starts_with("reading "); });
  if (unread != loaded.warnings.end()) return std::unexpected(std::move(*unread));
  return std::move(loaded.settings);
}

std::expected<Settings, std::string> reread_config() {
  const auto path = config_path();
  if (!path) return std::unexpected(std::string("LOCALAPPDATA is not set"));
  return reread_config_file(*path);
}

}  // namespace glw
