/*
 * Checks the small base helpers against fixed inputs: whole-number parsing and its range for each
 * type, the build's version and the lenient version-text parser, UTF-8 and UTF-16 conversion with
 * replacement of bad input, Unicode-aware trimming and ASCII case-insensitive comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "base/utf.hpp"
#include "base/version.hpp"
#include "base/whole_number.hpp"

namespace glw {
namespace {

// Only decimal digits after at most one '+' are accepted, leading zeros included. Minus signs,
// spaces, hex prefixes, points and values past UINT64_MAX give nothing.
TEST(WholeNumber, FollowsTheOneRule) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0},   {"+0", 0},   {"42", 42},         {"+42", 42},      {"007", 7},
      {"", {}},   {"+", {}},   {"-", {}},          {"-1", {}},       {" 1", {}},
      {"1 ", {}}, {"1a", {}},  {"++1", {}},        {"0x10", {}},     {"1.0", {}},
      {"18446744073709551615", UINT64_MAX},         {"18446744073709551616", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole_u64(c.text), c.expected) << c.text;
}

TEST(WholeNumber, HonoursTheTargetType) {
  // The target type sets the upper bound: its maximum parses, and one more gives nothing.
  EXPECT_EQ(parse_whole<std::uint16_t>("65535"), 65535);
  EXPECT_EQ(parse_whole<std::uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(parse_whole<std::uint8_t>("255"), 255);
  EXPECT_EQ(parse_whole<std::uint8_t>("256"), std::nullopt);
  EXPECT_EQ(parse_whole<std::uint32_t>("4294967296"), std::nullopt);
}

TEST(Version, ParsesTheProgramVersion) {
  // The build sets the version once, from the project's.
  EXPECT_EQ(APP_VERSION, GLW_VERSION_TEXT);
  EXPECT_EQ(parse_version(), (AppVersion{GLW_VERSION_MAJOR, GLW_VERSION_MINOR, GLW_VERSION_PATCH}));
  EXPECT_EQ(APP_VERSION, std::to_string(GLW_VERSION_MAJOR) + "." + std::to_string(GLW_VERSION_MINOR) + "." +
                             std::to_string(GLW_VERSION_PATCH));
  // Missing parts count as 0, and so does an unreadable or out-of-range part. "+3.x.7.9" gives 3
  // by the whole-number rule, 0 for "x" and then 7, and the fourth part is ignored; 70000 in first
  // place becomes 0.
  EXPECT_EQ(parse_version_text("1.2"), (AppVersion{1, 2, 0}));
  EXPECT_EQ(parse_version_text(""), (AppVersion{0, 0, 0}));
  EXPECT_EQ(parse_version_text("+3.x.7.9"), (AppVersion{3, 0, 7}));
  EXPECT_EQ(parse_version_text("70000.1.1"), (AppVersion{0, 1, 1}));
}

TEST(Utf, RoundTripsAndReplacesBadBytes) {
  const std::string text = "glintway \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  EXPECT_EQ(utf8_to_utf16(text).size(), 9u + 2 + 1 + 2);  // the emoji is a surrogate pair
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE4\xB8"));          // cut short
  // Bad bytes are replaced with U+FFFD rather than rejected, and the bytes after them still
  // convert.
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  // A lone high surrogate in UTF-16 becomes U+FFFD, whose UTF-8 is EF BF BD.
  EXPECT_EQ(utf16_to_utf8(u"\xD800x"), "\xEF\xBF\xBDx");
}

TEST(Text, TrimsUnicodeSpace) {
  EXPECT_EQ(trim_unicode_space("  a b \t\r"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode_space("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // a CJK letter is not space
  EXPECT_EQ(trim_unicode_space(""), "");
  // Only ASCII letters fold, and a longer string with the same start does not match.
  EXPECT_TRUE(equals_ignore_ascii_case("HeVc", "hevc"));
  EXPECT_FALSE(equals_ignore_ascii_case("hevc1", "hevc"));
}

}  // namespace
}  // namespace glw
