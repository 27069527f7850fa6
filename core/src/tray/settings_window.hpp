#pragma once
// The settings window: a fixed window with its own surface and UI that edits a working copy
// of the settings, shows the running share, and saves with Apply what was edited in it.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/settings.hpp"
#include "base/io_error.hpp"
#include "platform/clock.hpp"
#include "tray/settings_apply.hpp"
#include "tray/tray_loop.hpp"

namespace glw {

std::expected<std::unique_ptr<SettingsPort>, std::string> open_settings_window(const Settings& settings,
                                                                              Clock& clock = system_clock(),
                                                                              SettingsSaver saver = save_settings,
                                                                              SettingsReader reader = reread_settings);

}  // namespace glw
