/*
 * Lists three fixed Linux paths to CJK-capable font files, each paired with a number and its bare
 * file name.
 */
#include "platform/system_fonts.hpp"

namespace glw {

std::vector<FontCandidate> cjk_font_candidates() {
  return {
      {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0, "DroidSansFallbackFull.ttf"},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 0, "wqy-microhei.ttc"},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, "NotoSansCJK-Regular.ttc"},
  };
}

}  // namespace glw
