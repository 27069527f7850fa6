/*
 * Checks the two-language text table. Every id must have an English and a Chinese text with
 * matching placeholder counts, and a few rows must read exactly. tr must pick its language from
 * UI_LANGUAGE, and tr_fmt and fill_placeholders must fill only "{}", in order. Tests that change
 * the language go through LanguageScope, so English is back for the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_flags.hpp"
#include "proto/invite.hpp"
#include "texts/texts.hpp"

namespace glw {
namespace {

// Sets the UI language for one test and puts English back afterwards.
class LanguageScope {
 public:
  // Stores into the shared UI_LANGUAGE atomic, which tr reads on each call; the destructor
  // restores English even when the scope is left early.
  explicit LanguageScope(std::uint8_t language) { UI_LANGUAGE.store(language); }
  ~LanguageScope() { UI_LANGUAGE.store(UI_ENGLISH); }
};

TEST(Texts, EveryIdHasBothLanguagesWithTheSamePlaceholders) {
  for (std::size_t i = 0; i < TEXT_COUNT; ++i) {
    const TextPair pair = text_pair(static_cast<TextId>(i));
    SCOPED_TRACE(i);
    EXPECT_FALSE(pair.english.empty());
    EXPECT_FALSE(pair.chinese.empty());
    EXPECT_EQ(placeholder_count(pair.english), placeholder_count(pair.chinese));
  }
}

// Ids are given as bare numbers, so inserting or reordering entries in TextId moves these rows and
// fails here.
TEST(Texts, GivenRowsAreExact) {
  struct Case {
    int id;
    std::string_view english;
    std::string_view chinese;
  } cases[] = {
      {0, "glintway", "glintway"},
      {8, "English", "English"},
      {9, "中文", "中文"},
      {13, "Stopping…", "正在停止…"},
      {18, "{} loss", "丢包 {}"},
      {21, "sharing, {} watching", "共享中，{} 人观看"},
      {89, "This app is {} (protocol {}); the host runs {} (protocol {}). Get the host's version from its page: {}",
       "本机是 {}（协议 {}），主机是 {}（协议 {}）。请从主机的页面下载同一版本：{}"},
      {120, "Picture {}×{}", "画面 {}×{}"},
      {131, "unknown", "未知"},
      {146, "The host is not responding", "主机没有响应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const TextPair pair = text_pair(static_cast<TextId>(c.id));
    EXPECT_EQ(pair.english, c.english);
    EXPECT_EQ(pair.chinese, c.chinese);
  }
}

TEST(Texts, RendezvousHostNamedInBothLanguages) {
  const std::string host(RENDEZVOUS_WEB_HOST);
  for (TextId id : {TextId::DirectLinksHelp, TextId::CouldNotReachRendezvous}) {
    const TextPair pair = text_pair(id);
    EXPECT_NE(pair.english.find(host), std::string_view::npos);
    EXPECT_NE(pair.chinese.find(host), std::string_view::npos);
  }
  // The host is built into this text itself rather than filled through a placeholder, while
  // DirectLinksHelp keeps exactly one placeholder.
  EXPECT_EQ(text_pair(TextId::CouldNotReachRendezvous).english, "Could not reach " + host);
  EXPECT_EQ(placeholder_count(text_pair(TextId::DirectLinksHelp).english), 1u);
}

TEST(Texts, TrFollowsTheLanguageByte) {
  {
    LanguageScope english(UI_ENGLISH);
    EXPECT_EQ(tr(TextId::StartSharing), "Start sharing");
    // Each language's own name stays in its own script whatever the UI language.
    EXPECT_EQ(tr(TextId::Chinese), "中文");
    EXPECT_EQ(tr(TextId::English), "English");
  }
  {
    LanguageScope chinese(UI_CHINESE);
    EXPECT_EQ(tr(TextId::StartSharing), "开始共享");
    EXPECT_EQ(tr(TextId::Chinese), "中文");
    EXPECT_EQ(tr(TextId::English), "English");
  }
  // Any value but 1 reads as English.
  LanguageScope other(7);
  EXPECT_EQ(tr(TextId::Quit), "Quit");
}

TEST(Texts, TrFmtFillsPlaceholdersInOrder) {
  LanguageScope english(UI_ENGLISH);
  // Missing arguments fill as empty text and extra ones are dropped: one argument gives "2/
  // watching", three give "2/8 watching".
  EXPECT_EQ(tr_fmt(TextId::WatchingOf, 2, 8), "2/8 watching");
  EXPECT_EQ(tr_fmt(TextId::WatchingOf, 2), "2/ watching");
  EXPECT_EQ(tr_fmt(TextId::WatchingOf, 2, 8, 5), "2/8 watching");
  EXPECT_EQ(tr_fmt(TextId::WatchingOf), "/ watching");
  EXPECT_EQ(tr_fmt(TextId::Quit, 1, "x"), "Quit");
  EXPECT_EQ(tr_fmt(TextId::PictureSize, 1920, 1080), "Picture 1920×1080");
  // An argument holding a placeholder is copied, not filled again.
  EXPECT_EQ(tr_fmt(TextId::Details, "{}", "lost"), "Details: {}");
  // A double is written in its shortest form, 0.5 rather than 0.500000.
  EXPECT_EQ(tr_fmt(TextId::VolumePercent, 0.5), "Volume 0.5%");
}

TEST(Texts, VersionMismatchFillsFiveInBothLanguages) {
  {
    LanguageScope english(UI_ENGLISH);
    EXPECT_EQ(tr_fmt(TextId::VersionsDifferHelp, "0.1.0", 3, "0.2.0", 4, "http://h/"),
              "This app is 0.1.0 (protocol 3); the host runs 0.2.0 (protocol 4). Get the host's version from its "
              "page: http://h/");
  }
  LanguageScope chinese(UI_CHINESE);
  EXPECT_EQ(tr_fmt(TextId::VersionsDifferHelp, "0.1.0", 3, "0.2.0", 4, "http://h/"),
            "本机是 0.1.0（协议 3），主机是 0.2.0（协议 4）。请从主机的页面下载同一版本：http://h/");
  // The Chinese row puts its placeholder after the word, so arguments follow the placeholder order
  // of each language's own text.
  EXPECT_EQ(tr_fmt(TextId::LossShort, "2%"), "丢包 2%");
}

TEST(Texts, OtherBracesAreLiteral) {
  const std::vector<std::string> args{"a", "b"};
  // Only an exact "{}" is a placeholder: in "{{}}" the inner pair takes "a" and the outer braces
  // stay, and a third "{}" with only two arguments fills as empty.
  EXPECT_EQ(fill_placeholders("{x} { } }{ {{}}", args), "{x} { } }{ {a}");
  EXPECT_EQ(fill_placeholders("{}{}{}", args), "ab");
  EXPECT_EQ(fill_placeholders("", args), "");
}

}  // namespace
}  // namespace glw
