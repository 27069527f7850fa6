/*
 * Passes both the WINDIR and SystemRoot environment values to windows_cjk_candidates.
 */
#include "platform/system_fonts.hpp"

#include "platform/system.hpp"

namespace glw {

std::vector<FontCandidate> cjk_font_candidates() {
  return windows_cjk_candidates(env_var("WINDIR"), env_var("SystemRoot"));
}

}  // namespace glw
