/*
 * Reads the settings afresh for each save and writes them back only when the change altered
 * something, so values in the file that the change does not touch are kept.
 */
#include "viewer/settings_access.hpp"

#include "app/settings_reread.hpp"
#include "base/log.hpp"

namespace glw {

SettingsAccess config_file_access() {
  return SettingsAccess{reread_config, save_settings};
}

void save_changed_setting(const SettingsAccess& access, std::string_view what,
                          const std::function<void(Settings&)>& change) {
  // With either function unset, nothing is read or written.
  if (!access.load || !access.save) return;
  const auto now = access.load();
  if (!now) {
    GLW_WARN("saving {}: {}", what, now.error());
    return;
  }
  Settings changed = *now;
  change(changed);
  // An unchanged result skips the write entirely.
  if (changed == *now) return;
  if (auto ok = access.save(changed); !ok) GLW_WARN("saving {}: {}", what, ok.error().text);
}

}  // namespace glw
