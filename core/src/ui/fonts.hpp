#pragma once
// The GUI's fonts: DejaVu Sans and Sans Mono built in, and a system CJK font added for Chinese
// (and for the language choice's "中文" in English). Each text style is baked at its size in
// pixels (size x pixels per point) and drawn with FontGlobalScale 1 / pixels per point, so text
// stays sharp at any DPI; a DPI or language change bakes again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "platform/system_fonts.hpp"
#include "ui/theme.hpp"

namespace glw {

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Font files read at most once per process once found; a file that cannot be read, or does
// not parse, is passed over at that load only and tried again at the next.
class FontFileCache {
 public:
  using Reader = std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)>;
  explicit FontFileCache(Reader reader);
  // The bytes when the file reads and its face parses; null otherwise.
  FontBytes get(const FontCandidate& candidate);
  std::size_t reads() const;

 private:
  Reader reader_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, FontBytes> files_;
  std::size_t reads_ = 0;
};

FontFileCache& process_font_cache();

struct FontDefinitions {
  FontBytes cjk;             // null without a CJK font
  int cjk_face = 0;
  std::string cjk_file;      // the file name, for messages
  bool chinese_shown = true; // false exactly when Chinese was asked for and no candidate read
  std::string note;          // the debug line or warning logged (empty when nothing was logged)
};

// Tries the candidates in order (English too: its language choice shows "中文"). Logs the
// debug line "Chinese UI font: <file> #<face>" in Chinese, or a warning when Chinese finds none.
FontDefinitions load_font_definitions(bool chinese, std::span<const FontCandidate> candidates, FontFileCache& cache);
// The same with the backend's candidates and the process cache.
FontDefinitions load_font_definitions(bool chinese);

struct BakedFonts {
  ImFont* by_style[TEXT_STYLE_COUNT] = {};
  float pixels_per_point = 0;
  bool chinese = false;

  ImFont* font(TextStyle style) const { return by_style[static_cast<int>(style)]; }
};

// Clears the atlas and adds every style's font at size x pixels per point. The caller builds
// the atlas image afterwards.
BakedFonts bake_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, float pixels_per_point, bool chinese);

// The glyph ranges baked for a language (zero-terminated pairs).
const ImWchar* latin_glyph_ranges();
const ImWchar* chinese_glyph_ranges();

}  // namespace glw
