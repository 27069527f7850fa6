/*
 * Defines both process flags, starting at 0, and turns a language choice into its UI value, asking
 * the system only for FollowWindows.
 */
#include "app/process_flags.hpp"

#include "platform/process_setup.hpp"

namespace glw {

std::atomic<std::uint8_t> PROCESS_STOP{0};
std::atomic<std::uint8_t> UI_LANGUAGE{0};

std::uint8_t ui_language_for(LanguageChoice choice) {
  switch (choice) {
    case LanguageChoice::English: return UI_ENGLISH;
    case LanguageChoice::Chinese: return UI_CHINESE;
    case LanguageChoice::FollowWindows: break;
  }
  return system_language_is_chinese() ? UI_CHINESE : UI_ENGLISH;
}

}  // namespace glw
