#pragma once
// The settings window: a fixed window with its own surface and UI that edits a working copy
// of the settings, shows the running share, and saves all keys with Apply.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/settings.hpp"
#include "base/io_error.hpp"
#include "platform/clock.hpp"
#include "ui/tray_loop.hpp"

namespace glw {

// The file writer; tests point it elsewhere.
using SettingsSaver = std::function<IoResult<void>(const Settings&)>;

std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings_window(const Settings& settings,
                                                                              Clock& clock = system_clock(),
                                                                              SettingsSaver saver = save_settings);

}  // namespace glw
