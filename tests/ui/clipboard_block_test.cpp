// Reading the clipboard's text block, and cutting UTF-16 fields without splitting a pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf.hpp"
#include "base/utf16_cut.hpp"
#include "platform/clipboard_block.hpp"

namespace glw {
namespace {

// The read stops at the first NUL or at block_units, whichever comes first. For example, "abcdef"
// with 4 units gives "abcd". A lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
TEST(ClipboardBlock, ReadRules) {
  struct Case {
    const char* name;
    std::u16string block;
    std::size_t block_units;  // what the block's size says
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"up to the NUL", u"abc\0def", 8, "abc"},
      {"no NUL: stops at the block's end", u"abcdef", 4, "abcd"},
      {"empty text", std::u16string(1, u'\0'), 1, ""},
      {"empty block", u"", 0, ""},
      {"four-byte character", u"\U0001F600!", 4, "\xF0\x9F\x98\x80!"},
      {"lone high surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'}, 3, "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate at the end", std::u16string{u'a', char16_t{0xDC00}}, 2, "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clipboard_block_text(c.block.data(), c.block_units), c.expected) << c.name;
  // A null block reads as empty text, whatever size it claims.
  EXPECT_EQ(clipboard_block_text(nullptr, 10), "");
}

TEST(ClipboardBlock, LongTextIsCutAt65536Units) {
  // The block is 70,000 units plus a NUL. The read stops at 65,536 units, and each 'x' is one unit
  // and one UTF-8 byte, so the text is 65,536 bytes.
  std::u16string block(70000, u'x');
  block.push_back(0);
  const std::string text = clipboard_block_text(block.data(), block.size());
  EXPECT_EQ(text.size(), 65536u);
  EXPECT_EQ(text, std::string(65536, 'x'));
}

// utf16_cut keeps at most room UTF-16 units. It drops a pair that would straddle the limit rather
// than keep half of it. For example, 126 'a' plus an emoji with room 127 needs 128 units, so only
// 126 are kept. Three emoji with room 5 keep 4.
TEST(Utf16Cut, NeverSplitsAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two units
  struct Case {
    const char* name;
    std::string text;
    std::size_t room;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"tooltip fits", std::string(127, 'a'), 127, 127},
      {"tooltip cut", std::string(200, 'a'), 127, 127},
      {"pair across the tooltip cut", std::string(126, 'a') + emoji, 127, 126},
      {"pair just fits", std::string(125, 'a') + emoji + "b", 127, 127},
      {"title cut", std::string(62, 'a') + emoji + emoji, 63, 62},
      {"text cut", std::string(254, 'a') + emoji, 255, 254},
      {"only pairs", emoji + emoji + emoji, 5, 4},
      {"room of zero", "abc", 0, 0},
  };
  for (const Case& c : cases) {
    const std::u16string cut = utf16_cut(c.text, c.room);
    EXPECT_EQ(cut.size(), c.units) << c.name;
    // What is kept decodes without a replacement character.
    EXPECT_EQ(utf16_to_utf8(cut).find("\xEF\xBF\xBD"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace glw
