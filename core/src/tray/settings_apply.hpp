#pragma once
// What the settings window's Apply writes. Other processes save into config.ini too (the
// viewer keeps its volume and bitrate cap there), so Apply starts from the file as it is at
// that moment and changes only the values edited in the window since it opened.
#include <functional>
#include <optional>

#include "app/settings.hpp"
#include "base/io_error.hpp"

namespace glw {

// The file writer; tests point it elsewhere.
using SettingsSaver = std::function<IoResult<void>(const Settings&)>;
// config.ini as it is now; none when there is no file or it cannot be read.
using SettingsReader = std::function<std::optional<Settings>()>;

std::optional<Settings> reread_settings();

// `now`, with every field that differs between `opened` and `edited` taken from `edited`.
Settings settings_to_save(const Settings& opened, const Settings& edited, const Settings& now);

// Re-reads, merges (over `opened` when the file cannot be read) and saves; the settings
// written, or the save's error.
IoResult<Settings> save_edited_settings(const Settings& opened, const Settings& edited, const SettingsReader& reread,
                                        const SettingsSaver& save);

}  // namespace glw
