/*
 * Checks how the Chinese font is picked and how fonts are baked. windows_cjk_candidates gives two
 * paths under the Windows folder, msyh.ttc at face 1 and simsun.ttc at face 0.
 * load_font_definitions goes through them in order via a FontFileCache and keeps the first file
 * that reads and whose face parses, setting chinese_shown, cjk and a note for the user. bake_fonts
 * then turns those definitions into ImGui fonts at a pixel scale. FakeFiles gives the cache a
 * reader backed by an in-memory map, so most tests here never touch the disk.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <map>

#ifdef _WIN32
#include <windows.h>
#endif

#include "ui/embedded_fonts.hpp"
#include "ui/font_check.hpp"
#include "ui/fonts.hpp"

namespace glw {
namespace {

// Copies the embedded DejaVu Sans bytes into a vector, so tests can cut them short or store them
// as a fake file.
std::vector<std::uint8_t> sans_bytes() {
  const auto span = dejavu_sans();
  return {span.begin(), span.end()};
}

// A cache whose files are whatever the test says they are.
struct FakeFiles {
  std::map<std::string, std::vector<std::uint8_t>> files;
  // A path missing from the map gives nullopt, which the cache treats as an unreadable file. The
  // lambda captures this, so it reads the map of the FakeFiles object it was built in.
  FontFileCache cache{[this](const std::filesystem::path& path) -> std::optional<std::vector<std::uint8_t>> {
    auto it = files.find(path.string());
    if (it == files.end()) return std::nullopt;
    return it->second;
  }};
};

// The folder comes from WINDIR, then SystemRoot, then C:\Windows. For example, WINDIR E:\W with
// SystemRoot D:\Win gives E:\W\Fonts\msyh.ttc.
TEST(Fonts, WindowsFontsFolder) {
  struct Case {
    std::optional<std::string> windir, system_root;
    std::string first, second;
  } cases[] = {
      {std::nullopt, "D:\\Win", "D:\\Win\\Fonts\\msyh.ttc", "D:\\Win\\Fonts\\simsun.ttc"},
      {"E:\\W", "D:\\Win", "E:\\W\\Fonts\\msyh.ttc", "E:\\W\\Fonts\\simsun.ttc"},
      {std::nullopt, std::nullopt, "C:\\Windows\\Fonts\\msyh.ttc", "C:\\Windows\\Fonts\\simsun.ttc"},
  };
  for (const Case& c : cases) {
    const auto candidates = windows_cjk_candidates(c.windir, c.system_root);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].path.string(), c.first);
    EXPECT_EQ(candidates[0].face_index, 1);
    EXPECT_EQ(candidates[1].path.string(), c.second);
    EXPECT_EQ(candidates[1].face_index, 0);
  }
}

TEST(Fonts, FirstReadableParsableCandidateWins) {
  const auto candidates = windows_cjk_candidates(std::nullopt, "D:\\Win");
  const auto good = sans_bytes();
  // The first 4096 bytes of a real font: the file reads, but its face does not parse.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + 4096);
  // DejaVu holds only face 0, so an msyh.ttc carrying those bytes fails at face 1 and simsun.ttc
  // wins. Each case builds a fresh FakeFiles, so no cached read carries over between cases.
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> msyh, simsun;
    bool found;
    std::string note;
  } cases[] = {
      {"simsun only", std::nullopt, good, true, "Chinese UI font: simsun.ttc #0"},
      {"truncated msyh passed over", truncated, good, true, "Chinese UI font: simsun.ttc #0"},
      {"msyh without face 1 passed over", good, good, true, "Chinese UI font: simsun.ttc #0"},
      {"none", std::nullopt, std::nullopt, false, "no Chinese system font (msyh.ttc, simsun.ttc); showing English only"},
      {"only a truncated one", truncated, std::nullopt, false,
       "no Chinese system font (msyh.ttc, simsun.ttc); showing English only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFiles fake;
    if (c.msyh) fake.files[candidates[0].path.string()] = *c.msyh;
    if (c.simsun) fake.files[candidates[1].path.string()] = *c.simsun;
    const FontDefinitions chinese = load_font_definitions(true, candidates, fake.cache);
    EXPECT_EQ(chinese.chinese_shown, c.found);
    EXPECT_EQ(chinese.note, c.note);
    EXPECT_EQ(chinese.cjk != nullptr, c.found);
    if (c.found) {
      // Every case that finds a font finds it in simsun.ttc, which is used at face 0.
      EXPECT_EQ(chinese.cjk_face, 0);
    }
    // English looks too (for "中文"), but never warns and always shows its texts.
    const FontDefinitions english = load_font_definitions(false, candidates, fake.cache);
    EXPECT_TRUE(english.chinese_shown);
    EXPECT_EQ(english.note, "");
  }
}

TEST(Fonts, FilesFoundAreReadOncePerCacheAndFailuresAgainAtTheNextLoad) {
  const auto candidates = windows_cjk_candidates("C:\\W", std::nullopt);
  FakeFiles fake;
  fake.files[candidates[1].path.string()] = sans_bytes();
  // Three loads alternate between Chinese and English, and each load looks for the files. The
  // missing msyh.ttc is tried again at every load, 3 reads. The found simsun.ttc is read once and
  // then served from the cache, which makes 4 reads in all.
  for (int i = 0; i < 3; ++i) load_font_definitions(i % 2 == 0, candidates, fake.cache);
  EXPECT_EQ(fake.cache.reads(), 4u);  // msyh (missing) at each load, simsun once
}

// A font that could not be read (locked by an installer, say) is passed over at that load
// only: a later window finds it.
TEST(Fonts, AFontLockedAtOneLoadIsFoundAtTheNext) {
  const auto candidates = windows_cjk_candidates("C:\\W", std::nullopt);
  FakeFiles fake;
  EXPECT_FALSE(load_font_definitions(true, candidates, fake.cache).chinese_shown);
  // The first load failed on both files. That failure is not kept, so files that appear afterwards
  // are found at the next load.
  fake.files[candidates[0].path.string()] = sans_bytes();
  fake.files[candidates[1].path.string()] = sans_bytes();
  const FontDefinitions later = load_font_definitions(true, candidates, fake.cache);
  EXPECT_TRUE(later.chinese_shown);
  EXPECT_EQ(later.note, "Chinese UI font: simsun.ttc #0");  // msyh has no face 1
}

TEST(Fonts, BrokenFilesDoNotParse) {
  const auto good = sans_bytes();
  EXPECT_TRUE(font_face_parses(good, 0));
  EXPECT_TRUE(font_face_parses(dejavu_sans_mono(), 0));
  EXPECT_FALSE(font_face_parses(good, 1));
  // Prefixes of the real font are rejected, from empty up to 4096 bytes and again at one byte
  // short of the whole file. A block of 0xAB filler is rejected too.
  for (std::size_t size : {0u, 11u, 12u, 100u, 4096u}) {
    EXPECT_FALSE(font_face_parses(std::span(good).first(size), 0)) << size;
  }
  EXPECT_FALSE(font_face_parses(std::span(good).first(good.size() - 1), 0));
  std::vector<std::uint8_t> garbage(5000, 0xAB);
  EXPECT_FALSE(font_face_parses(garbage, 0));
}

TEST(Fonts, BakedAtPixelSizeWithDashEllipsisAndChineseName) {
  struct Case {
    float ppp;
    bool with_cjk;
  } cases[] = {{1.0f, false}, {1.5f, false}, {1.5f, true}};
  for (const Case& c : cases) {
    FontDefinitions definitions;
#ifdef _WIN32
    // Wine's own Windows folder has no Chinese font; the one made beside the tests has Droid
    // Sans Fallback under simsun.ttc's name.
    SetEnvironmentVariableW(L"WINDIR", GLW_TEST_FAKE_WINDIR);
#endif
    const auto candidates = cjk_font_candidates();
    if (c.with_cjk) {
      // Uses the process-wide cache and the real candidate paths. Without a CJK font the case is
      // skipped, not failed.
      definitions = load_font_definitions(false, candidates, process_font_cache());
      if (!definitions.cjk) GTEST_SKIP() << "no CJK font on this system";
    }
    ImFontAtlas atlas;
    const BakedFonts baked = bake_fonts(atlas, definitions, c.ppp, false);
    // The atlas must be built before glyphs can be looked up in its fonts.
    ASSERT_TRUE(atlas.Build());
    // Small, Body, Button, Heading, Monospace.
    const float points[TEXT_STYLE_COUNT] = {12, 14, 14, 18, 14};
    for (int s = 0; s < TEXT_STYLE_COUNT; ++s) {
      const auto style = static_cast<TextStyle>(s);
      ImFont* font = baked.font(style);
      ASSERT_NE(font, nullptr);
      // Size is points times ppp. For example, Heading at 18 points with ppp 1.5 gives 27 pixels.
      EXPECT_FLOAT_EQ(font->FontSize, points[s] * c.ppp);
      // Only the monospace style gives "i" and "W" one advance.
      const float i = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "i").x;
      const float w = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "W").x;
      EXPECT_EQ(i == w, style == TextStyle::Monospace) << "style " << s;
      // En dash, ellipsis and the multiplication sign are expected in every style.
      for (ImWchar ch : {ImWchar{0x2013}, ImWchar{0x2026}, ImWchar{0xD7}}) {
        EXPECT_NE(font->FindGlyphNoFallback(ch), nullptr) << "style " << s << " char " << ch;
      }
      // The glyphs for 中 and 文 are present only when the CJK font was merged in.
      for (ImWchar ch : {ImWchar{0x4E2D}, ImWchar{0x6587}}) {
        EXPECT_EQ(font->FindGlyphNoFallback(ch) != nullptr, c.with_cjk) << "style " << s;
      }
    }
    // Body and Button are both 14 points, and they come back as one font object.
    EXPECT_EQ(baked.font(TextStyle::Body), baked.font(TextStyle::Button));
  }
}

}  // namespace
}  // namespace glw
