#pragma once
// Where the system's Chinese fonts are: candidates tried in order for the Chinese UI font.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glw {

struct FontCandidate {
  std::filesystem::path path;
  int face_index = 0;
  std::string file_name;  // for messages: the path's last part on either system
};

// The backend's candidates: the Windows fonts folder's msyh.ttc #1 and simsun.ttc #0; on
// Linux Droid Sans Fallback, WenQuanYi Micro Hei and Noto Sans CJK.
std::vector<FontCandidate> cjk_font_candidates();

// The Windows rule: fonts folder = WINDIR, else SystemRoot, else C:\Windows, plus "Fonts".
std::vector<FontCandidate> windows_cjk_candidates(const std::optional<std::string>& windir,
                                                  const std::optional<std::string>& system_root);

}  // namespace glw
