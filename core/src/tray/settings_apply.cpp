/*
 * Saves what the settings window edited without undoing changes made to the config file while the
 * window was open. The file is read again, and only the fields the user changed between opening
 * and applying overwrite the fresh copy.
 */
#include "tray/settings_apply.hpp"

#include "app/settings_reread.hpp"

namespace glw {

// Gives nothing when there is no config path, no file, or a failed read; the caller then falls
// back to what it opened.
std::optional<Settings> reread_settings() {
  const auto path = config_path();
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) return std::nullopt;
  auto read = reread_config_file(*path);
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Example: opened fps_cap 60 and file now 120. Edited 60 keeps 120, while edited 144 saves 144.
// Fields not listed below always come from `now`.
Settings settings_to_save(const Settings& opened, const Settings& edited, const Settings& now) {
  Settings out = now;
  const auto take = [&](auto member) {
    if (!(opened.*member == edited.*member)) out.*member = edited.*member;
  };
  take(&Settings::monitor);
  take(&Settings::fps_cap);
  take(&Settings::bitrate_kbps);
  take(&Settings::codec);
  take(&Settings::chroma);
  take(&Settings::port);
  take(&Settings::vsync);
  take(&Settings::log_level);
  take(&Settings::lang);
  take(&Settings::fec_percent);
  take(&Settings::max_bitrate_kbps);
  take(&Settings::audio);
  take(&Settings::audio_exclude);
  take(&Settings::volume);
  return out;
}

IoResult<Settings> save_edited_settings(const Settings& opened, const Settings& edited, const SettingsReader& reread,
                                        const SettingsSaver& save) {
  // With no reread function or a failed reread, `opened` is the base, so the result is simply the
  // edited fields over the opened ones.
  const std::optional<Settings> now = reread ? reread() : std::nullopt;
  Settings merged = settings_to_save(opened, edited, now.value_or(opened));
  // On failure the merged settings are dropped and the saver's error is passed on. On success the
  // caller gets exactly what was written.
  if (auto saved = save(merged); !saved) return std::unexpected(saved.error());
  return merged;
}

}  // namespace glw
