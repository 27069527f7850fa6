#include "ui/fonts.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "texts/texts.hpp"
#include "ui/embedded_fonts.hpp"
#include "ui/font_check.hpp"

namespace glw {
namespace {

constexpr ImWchar LATIN_RANGES[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};
// The language choice names Chinese in Chinese in every language.
constexpr ImWchar CHINESE_NAME_RANGES[] = {0x4E2D, 0x4E2D, 0x6587, 0x6587, 0};

std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

ImFontConfig font_config(bool merge) {
  ImFontConfig config;
  // The bytes outlive the atlas: the built-in fonts are static, the CJK bytes are held by the
  // cache for the process.
  config.FontDataOwnedByAtlas = false;
  config.MergeMode = merge;
  // Baked at the target pixel size: no oversampling needed, and CJK atlases stay small.
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  return config;
}

void add_font(ImFontAtlas& atlas, std::span<const std::uint8_t> bytes, int face, float pixels, bool merge,
              const ImWchar* ranges, ImFont** out) {
  ImFontConfig config = font_config(merge);
  config.FontNo = face;
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                            pixels, &config, ranges);
  if (!merge) *out = font;
}

}  // namespace

FontFileCache::FontFileCache(Reader reader) : reader_(std::move(reader)) {}

FontBytes FontFileCache::get(const FontCandidate& candidate) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(candidate.path.string(), candidate.face_index);
  if (auto it = files_.find(key); it != files_.end()) return it->second;
  ++reads_;
  FontBytes bytes;
  if (auto read = reader_(candidate.path)) {
    if (font_face_parses(*read, candidate.face_index)) {
      bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
    } else {
      GLW_DEBUG("font {} #{} does not parse; passed over", candidate.file_name, candidate.face_index);
    }
  }
  // Only a font found is kept: a file missing, locked or broken now may be there at the next
  // load (the next window).
  if (bytes) files_[key] = bytes;
  return bytes;
}

std::size_t FontFileCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

FontFileCache& process_font_cache() {
  static FontFileCache cache(read_font_file);
  return cache;
}

FontDefinitions load_font_definitions(bool chinese, std::span<const FontCandidate> candidates, FontFileCache& cache) {
  FontDefinitions definitions;
  for (const FontCandidate& candidate : candidates) {
    if (FontBytes bytes = cache.get(candidate)) {
      definitions.cjk = std::move(bytes);
      definitions.cjk_face = candidate.face_index;
      definitions.cjk_file = candidate.file_name;
      break;
    }
  }
  if (!chinese) return definitions;
  if (definitions.cjk) {
    definitions.note = fmt::format("Chinese UI font: {} #{}", definitions.cjk_file, definitions.cjk_face);
    GLW_DEBUG("{}", definitions.note);
    return definitions;
  }
  std::string names;
  for (const FontCandidate& candidate : candidates) {
    names += names.empty() ? "" : ", ";
    names += candidate.file_name;
  }
  definitions.chinese_shown = false;
  definitions.note = fmt::format("no Chinese system font ({}); showing English only", names);
  GLW_WARN("{}", definitions.note);
  return definitions;
}

FontDefinitions load_font_definitions(bool chinese) {
  const auto candidates = cjk_font_candidates();
  return load_font_definitions(chinese, candidates, process_font_cache());
}

const ImWchar* latin_glyph_ranges() { return LATIN_RANGES; }

const ImWchar* chinese_glyph_ranges() {
  // Latin, the common Simplified Chinese characters and every character of the Chinese texts.
  static const ImVector<ImWchar> ranges = [] {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(LATIN_RANGES);
    ImFontAtlas scratch;
    builder.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
    for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
      const TextPair pair = text_pair(static_cast<TextId>(i));
      builder.AddText(pair.chinese.data(), pair.chinese.data() + pair.chinese.size());
    }
    ImVector<ImWchar> out;
    builder.BuildRanges(&out);
    return out;
  }();
  return ranges.Data;
}

BakedFonts bake_fonts(ImFontAtlas& atlas, const FontDefinitions& definitions, float pixels_per_point, bool chinese) {
  atlas.Clear();
  BakedFonts baked;
  baked.pixels_per_point = pixels_per_point;
  baked.chinese = chinese && definitions.cjk != nullptr;
  const std::span<const std::uint8_t> cjk =
      definitions.cjk ? std::span<const std::uint8_t>(*definitions.cjk) : std::span<const std::uint8_t>();

  // Body and Button share one size and family: one font serves both.
  ImFont* proportional_by_size[3] = {};  // 12, 14, 18
  for (int s = 0; s < TEXT_STYLE_COUNT; ++s) {
    const auto style = static_cast<TextStyle>(s);
    const TextStyleMetrics metrics = text_style_metrics(style);
    const float pixels = metrics.size_points * pixels_per_point;
    ImFont* font = nullptr;
    if (metrics.monospace) {
      // Monospace keeps DejaVu Sans Mono for Latin; CJK only falls back after it.
      add_font(atlas, dejavu_sans_mono(), 0, pixels, false, LATIN_RANGES, &font);
      if (!cjk.empty()) {
        add_font(atlas, cjk, definitions.cjk_face, pixels, true,
                 baked.chinese ? chinese_glyph_ranges() : CHINESE_NAME_RANGES, &font);
      }
    } else {
      const int slot = metrics.size_points < 13 ? 0 : metrics.size_points < 16 ? 1 : 2;
      if (proportional_by_size[slot] != nullptr) {
        baked.by_style[s] = proportional_by_size[slot];
        continue;
      }
      if (baked.chinese) {
        // In Chinese the CJK font comes first and draws Latin text too; DejaVu fills its gaps.
        add_font(atlas, cjk, definitions.cjk_face, pixels, false, chinese_glyph_ranges(), &font);
        add_font(atlas, dejavu_sans(), 0, pixels, true, LATIN_RANGES, &font);
      } else {
        add_font(atlas, dejavu_sans(), 0, pixels, false, LATIN_RANGES, &font);
        if (!cjk.empty()) add_font(atlas, cjk, definitions.cjk_face, pixels, true, CHINESE_NAME_RANGES, &font);
      }
      proportional_by_size[slot] = font;
    }
    baked.by_style[s] = font;
  }
  return baked;
}

}  // namespace glw
