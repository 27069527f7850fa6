#pragma once
// The two process-wide flags: the stop request of a run, and the UI language.
#include <atomic>
#include <cstdint>

#include "app/settings.hpp"

namespace glw {

// 0 at start; set to 1, once, by the console control handler or the "duration" thread.
// Host and viewer runs poll it; the tray app never reads it.
extern std::atomic<std::uint8_t> PROCESS_STOP;

// 0 English, 1 Chinese. Set by main before any window exists; afterwards only the
// settings window rewrites it. Every text lookup reads it afresh.
extern std::atomic<std::uint8_t> UI_LANGUAGE;

inline constexpr std::uint8_t UI_ENGLISH = 0;
inline constexpr std::uint8_t UI_CHINESE = 1;

// The language value for a choice; FollowWindows asks the system.
std::uint8_t ui_language_for(LanguageChoice choice);

}  // namespace glw
