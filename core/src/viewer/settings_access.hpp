#pragma once
// How the viewer keeps its own settings (the volume and the bitrate cap) in config.ini.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings.hpp"
#include "base/io_error.hpp"

namespace glw {

struct SettingsAccess {
  // The settings as they are now; an error when the file is there but could not be read.
  std::function<std::expected<Settings, std::string>()> load;
  std::function<IoResult<void>(const Settings&)> save;
};

// config.ini at its usual place, read again for every save.
SettingsAccess config_file_access();

// Lays `change` over the settings as they are and saves them when that changes anything. A file
// that could not be read is left as it is. Failures are logged as "saving {what}: {error}".
void save_changed_setting(const SettingsAccess& access, std::string_view what,
                          const std::function<void(Settings&)>& change);

}  // namespace glw
