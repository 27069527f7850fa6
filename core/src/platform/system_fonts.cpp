/*
 * Builds the Windows Chinese font candidates from the Fonts folder under the environment's Windows
 * directory.
 */
#include "platform/system_fonts.hpp"

namespace glw {

std::vector<FontCandidate> windows_cjk_candidates(const std::optional<std::string>& windir,
                                                  const std::optional<std::string>& system_root) {
  std::string folder = windir ? *windir : system_root ? *system_root : std::string("C:\\Windows");
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  folder += "Fonts\\";
  return {
      {std::filesystem::path(folder + "msyh.ttc"), 1, "msyh.ttc"},
      {std::filesystem::path(folder + "simsun.ttc"), 0, "simsun.ttc"},
  };
}

}  // namespace glw
