/*
 * Tests the strict parsing of http(s) base URLs, that connect_http refuses every URL the parser
 * refuses, how the signal URL is chosen from GLW_SIGNAL, the user agent text, and the cap on how
 * large an HTTP body may grow.
 */
#include <gtest/gtest.h>

#include "base/version.hpp"
#include "platform/detail/http_common.hpp"
#include "net/http_url.hpp"
#include "platform/http.hpp"
#include "proto/invite.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

// Only a scheme, a host and an optional port are accepted, with at most one trailing slash; an
// https URL without a port gets 443, an IPv6 host is stored without its brackets, and a plus
// before the port is allowed.
TEST(BaseUrl, AcceptsTheOneForm) {
  struct Case {
    const char* url;
    BaseUrl expected;
  } cases[] = {
      {"https://glintway.example", {true, "glintway.example", 443}},
      {"https://glintway.example/", {true, "glintway.example", 443}},
      {"http://127.0.0.1:8787", {false, "127.0.0.1", 8787}},
      {"http://127.0.0.1:8787/", {false, "127.0.0.1", 8787}},
      {"https://[::1]:8443", {true, "::1", 8443}},
      {"https://[::1]", {true, "::1", 443}},
      {"http://host:+80", {false, "host", 80}},
      {"http://host:65535", {false, "host", 65535}},
  };
  for (const auto& c : cases) {
    auto url = parse_base_url(c.url);
    ASSERT_TRUE(url) << c.url << ": " << url.error().text;
    EXPECT_EQ(*url, c.expected) << c.url;
  }
}

// Each of these must fail with the same kind and text, and connect_http must fail with that text
// too. They cover a path, a doubled slash, an upper-case scheme, an empty or out-of-range port and
// an unclosed bracket.
TEST(BaseUrl, RefusesEverythingElse) {
  for (const char* url : {"https://glintway.example/api", "https://glintway.example//", "ftp://glintway.example",
                          "HTTPS://glintway.example", "Http://host", "https://", "http:///", "http://host:",
                          "http://host:/", "http://host:65536", "http://host:-1", "http://host:8x",
                          "http://host:80:81", "http://[::1", "http://[]:80", "http://[::1]x", "http://[::1]:",
                          "http://:80", "glintway.example", "", "http:/host"}) {
    auto parsed = parse_base_url(url);
    ASSERT_FALSE(parsed) << url;
    EXPECT_EQ(parsed.error().kind, IoError::Kind::InvalidInput) << url;
    EXPECT_EQ(parsed.error().text, "not an http(s) base URL") << url;

    auto connection = connect_http(url);
    ASSERT_FALSE(connection) << url;
    EXPECT_EQ(connection.error().text, "not an http(s) base URL") << url;
  }
}

TEST(BaseUrl, SignalUrlComesFromTheEnvironment) {
  // The pointer from getenv is copied into a string before set_env can change the variable; the
  // old value is put back at the end, and a variable that was unset stays unset.
  const auto saved = std::getenv("GLW_SIGNAL") ? std::optional<std::string>(std::getenv("GLW_SIGNAL")) : std::nullopt;
  test::set_env("GLW_SIGNAL", "http://127.0.0.1:8787/");
  EXPECT_EQ(signal_base_url(), "http://127.0.0.1:8787/");
  test::unset_env("GLW_SIGNAL");
  EXPECT_EQ(signal_base_url(), DEFAULT_SIGNAL_URL);
  EXPECT_TRUE(parse_base_url(signal_base_url()));
  if (saved) test::set_env("GLW_SIGNAL", *saved);
}

TEST(HttpCommon, UserAgentNamesTheProgramAndVersion) {
  EXPECT_EQ(http_user_agent(), "glintway/" + std::string(APP_VERSION));
}

// The limit is inclusive: HTTP_BODY_LIMIT - 1 bytes plus 1 reaches it exactly and is accepted, the
// next single byte is refused without changing the body, and an empty null chunk is still accepted
// when the body is full.
TEST(HttpCommon, BodyChunksStopBeforeTheLimit) {
  std::vector<std::uint8_t> body;
  std::vector<std::uint8_t> chunk(HTTP_BODY_LIMIT - 1, 7);
  EXPECT_TRUE(append_body_chunk(body, chunk.data(), chunk.size()));
  EXPECT_TRUE(append_body_chunk(body, chunk.data(), 1));
  EXPECT_EQ(body.size(), HTTP_BODY_LIMIT);
  EXPECT_FALSE(append_body_chunk(body, chunk.data(), 1));
  EXPECT_EQ(body.size(), HTTP_BODY_LIMIT);
  EXPECT_TRUE(append_body_chunk(body, nullptr, 0));
}

}  // namespace
}  // namespace glw
