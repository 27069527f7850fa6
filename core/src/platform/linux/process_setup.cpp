#include "platform/process_setup.hpp"
#include "platform/system.hpp"

namespace glw {

void enable_per_monitor_dpi_awareness() {}

bool system_language_is_chinese() {
  // The first of these that is set and not empty decides, as for gettext.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env_var(name);
    if (value && !value->empty()) return value->starts_with("zh");
  }
  return false;
}

}  // namespace glw
