#pragma once
// Process-wide settings made once at start-up.

namespace glw {

// Per-monitor DPI awareness v2 (the manifest asks for the same); failure is ignored.
void enable_per_monitor_dpi_awareness();

// True when the user's display language is Chinese: the primary language of
// GetUserDefaultUILanguage on Windows; LC_ALL, LC_MESSAGES or LANG (the first one set)
// beginning with "zh" on Linux.
bool system_language_is_chinese();

}  // namespace glw
