/*
 * These tests check the HTTP helpers behind the landing page and the page they build. They cover
 * request-line parsing, deciding when a request head is complete, HTML escaping, the exact bytes
 * of response heads, and the content and reading order of the built page. Most cases are tables
 * that pair raw input with the expected result, and SCOPED_TRACE tags each failure with its input.
 */
#include "host/landing_http.hpp"

#include <gtest/gtest.h>

#include <string>

#include "host/landing_page.hpp"

namespace glw {
namespace {

// One row: the raw request bytes, whether parsing succeeds, the expected path with query and
// fragment cut off, and whether the method was HEAD; path and head are checked only when ok is
// true.
struct RequestCase {
  const char* bytes;
  bool ok;
  const char* path;
  bool head;
};

// The path ends at whichever of '?' or '#' comes first, so "/a#b?c" gives "/a". Methods are
// case-sensitive and only GET and HEAD pass. Targets that do not begin with '/', such as '*' or an
// absolute URL, are refused, and "HTTP/1.9" is accepted while "HTTP/2" and "HTTP/1" are not.
TEST(RequestLine, Table) {
  const RequestCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, "/", false},
      {"GET /?x=1 HTTP/1.1\r\n", true, "/", false},
      {"GET /download#a HTTP/1.0\r\n", true, "/download", false},
      {"GET /download?a#b HTTP/1.1\r\n", true, "/download", false},
      {"GET /a#b?c HTTP/1.1\r\n", true, "/a", false},
      {"HEAD / HTTP/1.1\r\n", true, "/", true},
      {"HEAD /nothing HTTP/1.1\r\n", true, "/nothing", true},
      {"GET / HTTP/1.1\n\n", true, "/", false},       // bare line feeds
      {"GET / HTTP/1.1\r\r\n", true, "/", false},       // only one CR is taken off; the version may run on
      {"GET / HTTP/1.9\r\n", true, "/", false},
      {"get / HTTP/1.1\r\n", false, "", false},
      {"POST / HTTP/1.1\r\n", false, "", false},
      {"GET  / HTTP/1.1\r\n", false, "", false},      // two spaces: an empty token
      {"GET / HTTP/1.1 \r\n", false, "", false},
      {"GET / HTTP/2\r\n", false, "", false},
      {"GET / HTTP/1\r\n", false, "", false},
      {"GET / HTTP/1.\r\n", true, "/", false},        // seven bytes suffice
      {"GET * HTTP/1.1\r\n", false, "", false},
      {"GET http://x/ HTTP/1.1\r\n", false, "", false},
      {"GET / HTTP/1.1", false, "", false},           // no line feed
      {"", false, "", false},
      {"GET /\xff HTTP/1.1\r\n", false, "", false},    // not UTF-8
      {"GET /\xc3\xa9 HTTP/1.1\r\n", true, "/\xc3\xa9", false},
      {"GET /\tx HTTP/1.1\r\n", true, "/\tx", false},  // only spaces split
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto line = parse_request_line(c.bytes);
    // ASSERT rather than EXPECT ends the test on a mismatch, so line-> is never dereferenced when
    // the parse unexpectedly failed.
    ASSERT_EQ(line.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(line->path, c.path);
      EXPECT_EQ(line->head, c.head);
    }
  }
}

// A head past 4096 bytes counts as full even with no blank line, and the request line can still be
// parsed from it with the query dropped.
TEST(RequestLine, LongHeadWithoutEmptyLineStillParses) {
  std::string head = "GET /?q=1 HTTP/1.1\r\nX-Long: " + std::string(5000, 'a');
  EXPECT_TRUE(request_head_full(head));
  const auto line = parse_request_line(head);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->path, "/");
}

// In these rows, full holds for a bare "\n\n" or at 4096 bytes (4095 is not enough), and ended
// holds only once "\r\n\r\n" appears; no row has both true.
TEST(RequestLine, WhenTheHeadIsComplete) {
  struct Case {
    std::string bytes;
    bool full;
    bool ended;
  };
  const Case cases[] = {
      {"", false, false},
      {"\n", false, false},
      {"\n\n", true, false},
      {"GET / HTTP/1.1\n\n", true, false},
      {"GET / HTTP/1.1\r\n", false, false},
      {"GET / HTTP/1.1\r\n\r\n", false, true},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\nbody", false, true},
      {std::string(4095, 'x'), false, false},
      {std::string(4096, 'x'), true, false},
  };
  for (const auto& c : cases) {
    // Cutting the trace to 40 bytes keeps the 4096-byte rows readable in failure output.
    SCOPED_TRACE(c.bytes.substr(0, 40));
    EXPECT_EQ(request_head_full(c.bytes), c.full);
    EXPECT_EQ(request_head_ended(c.bytes), c.ended);
  }
}

// Only &, <, > and the double quote are replaced, while apostrophes and non-ASCII text pass
// through. An existing entity is escaped again, so "&amp;" becomes "&amp;amp;".
TEST(EscapeHtml, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\"", "&quot;"},
      {"&", "&amp;"},
      {"<b>", "&lt;b&gt;"},
      {"it's", "it's"},
      {"&amp;", "&amp;amp;"},
      {"a<\"&'>z", "a&lt;&quot;&amp;'&gt;z"},
      {"你受邀“观看”", "你受邀“观看”"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_html(in), out) << in;
}

// Header order and spelling are compared byte for byte, so any reordering or extra header breaks
// these checks; download_head adds an octet-stream type and an attachment file name.
TEST(ResponseHead, ExactBytes) {
  EXPECT_EQ(response_head("404 Not Found", "text/plain", 9),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(response_head("200 OK", "text/html; charset=utf-8", 0),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(download_head(123456789),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=\"glintway.exe\"\r\nContent-Length: 123456789\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

// The needs texts are swapped for markup-laden strings to show that both the data-en and data-zh
// attributes and the visible English text come out escaped.
TEST(LandingPage, EveryTextInBothLanguagesEscaped) {
  LandingTexts texts = landing_texts();
  texts.needs = {"a <b> & \"c\"", "中 <文>"};
  const std::string page = build_landing_page(texts);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
  EXPECT_NE(page.find("<title>glintway</title>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"subdued\" data-en=\"a &lt;b&gt; &amp; &quot;c&quot;\" data-zh=\"中 &lt;文&gt;\">"
                      "a &lt;b&gt; &amp; &quot;c&quot;</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<h1 data-en=\"You are invited to watch a screen\" data-zh=\"你受邀观看一个屏幕\">"
                      "You are invited to watch a screen</h1>"),
            std::string::npos);
  EXPECT_NE(page.find("<p id=\"open\" hidden><a class=\"button primary\" id=\"open-link\" href=\"#\""), std::string::npos);
  EXPECT_NE(page.find("<a class=\"button\" href=\"/download\""), std::string::npos);
  EXPECT_NE(page.find("<p id=\"nolink\""), std::string::npos);
  // Headline, paragraphs and buttons in the order the page reads.
  const std::string order[] = {"<h1", "First time here?", "/download", "More info", "Then open", "id=\"open\"",
                               "id=\"nolink\"", "a &lt;b&gt;", "<script>"};
  // at moves to each match, so every part must start at or after the previous one; a missing or
  // misplaced part fails with its name.
  std::size_t at = 0;
  for (const auto& part : order) {
    const std::size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found;
  }
  // Both the dark-mode media query and the color-scheme declaration must be present in the page's
  // style.
  EXPECT_NE(page.find("prefers-color-scheme:dark"), std::string::npos);
  EXPECT_NE(page.find("color-scheme:light dark"), std::string::npos);
}

}  // namespace
}  // namespace glw
