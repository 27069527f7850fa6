// The HTTP client against the fake rendezvous service on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "base/text.hpp"
#include "base/version.hpp"
#include "fake_service_test.hpp"
#include "net/http_url.hpp"
#include "platform/http.hpp"
#include "platform/detail/http_common.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "support/dead_name_server.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The fake's /echo answer: the request line, the headers as sent, a blank line, the body.
struct Echo {
  std::string request_line;
  std::map<std::string, std::string> headers;  // names in lowercase
  std::string body;
};

Echo parse_echo(const Bytes& answer) {
  const std::string text = text_of(answer);
  Echo echo;
  const auto head_end = text.find("\r\n\r\n");
  EXPECT_NE(head_end, std::string::npos);
  echo.body = text.substr(head_end + 4);
  std::string_view head = std::string_view(text).substr(0, head_end + 2);
  const auto first = head.find("\r\n");
  echo.request_line = std::string(head.substr(0, first));
  head.remove_prefix(first + 2);
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const auto colon = line.find(':');
    echo.headers[ascii_lower(line.substr(0, colon))] = std::string(trim_unicode_space(line.substr(colon + 1)));
    head.remove_prefix(end + 2);
  }
  return echo;
}

class HttpTest : public test::FakeServiceTest {
 protected:
  IoResult<HttpResponse> request(HttpMethod method, std::string_view path, std::optional<std::span<const std::uint8_t>> body,
                                 std::chrono::milliseconds timeout = 5s) {
    return http_request(*connection_, method, path, body, timeout, new_cancel_handle());
  }

  std::string host_header() const { return "127.0.0.1:" + std::to_string(*test::NetServers::get().port("rendezvous_port")); }
};

TEST_F(HttpTest, SendsTheExactRequestLinesAndHeaders) {
  const Bytes payload = bytes_of(std::string("sealed\0bytes\xff", 13));
  struct Case {
    HttpMethod method;
    const char* path;
    std::optional<Bytes> body;
    const char* request_line;
  } cases[] = {
      {HttpMethod::Get, "/echo/api/stun", std::nullopt, "GET /echo/api/stun HTTP/1.1"},
      {HttpMethod::Post, "/echo/api/join/0123", payload, "POST /echo/api/join/0123 HTTP/1.1"},
      {HttpMethod::Delete, "/echo/api/host/abcd", std::nullopt, "DELETE /echo/api/host/abcd HTTP/1.1"},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const std::uint8_t>> body;
    if (c.body) body = *c.body;
    auto answer = request(c.method, c.path, body);
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    const Echo echo = parse_echo(answer->body);
    EXPECT_EQ(echo.request_line, c.request_line);
    EXPECT_EQ(echo.headers.at("user-agent"), "glintway/" + std::string(APP_VERSION)) << c.path;
    EXPECT_EQ(echo.headers.at("host"), host_header()) << c.path;
    if (c.body) {
      EXPECT_EQ(echo.headers.at("content-type"), "application/octet-stream") << c.path;
      EXPECT_EQ(echo.headers.at("content-length"), std::to_string(c.body->size())) << c.path;
      EXPECT_EQ(echo.body, text_of(*c.body)) << c.path;
    } else {
      EXPECT_FALSE(echo.headers.contains("content-type")) << c.path;
      EXPECT_EQ(echo.body, "") << c.path;
    }
  }
}

TEST_F(HttpTest, PostWithoutBodySendsNoContentType) {
  auto answer = request(HttpMethod::Post, "/echo/empty", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  const Echo echo = parse_echo(answer->body);
  EXPECT_EQ(echo.request_line, "POST /echo/empty HTTP/1.1");
  EXPECT_FALSE(echo.headers.contains("content-type"));
}

TEST_F(HttpTest, CutsALargeBodyAt64KiB) {
  auto answer = request(HttpMethod::Get, "/big/102400", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_LE(answer->body.size(), HTTP_BODY_LIMIT);
  EXPECT_GT(answer->body.size(), 0u);
  for (std::size_t i = 0; i < answer->body.size(); ++i) ASSERT_EQ(answer->body[i], i % 251) << i;

  auto whole = request(HttpMethod::Get, "/big/65536", std::nullopt);
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->body.size(), 65536u);
}

TEST_F(HttpTest, OtherStatusesAreAnswersNotErrors) {
  auto answer = request(HttpMethod::Get, "/nothing/here", std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
}

TEST_F(HttpTest, ARequestAfterCancelFailsWithoutTouchingTheNetwork) {
  // Nothing listens on this port: a request that went out would fail another way.
  auto closed = connect_http("http://127.0.0.1:1");
  ASSERT_TRUE(closed);
  const CancelHandle cancel = new_cancel_handle();
  cancel_http(cancel);
  auto answer = http_request(*closed, HttpMethod::Get, "/api/stun", std::nullopt, 5s, cancel);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, IoError::Kind::Interrupted);
  EXPECT_EQ(answer.error().text, "cancelled");

  auto again = http_request(*connection_, HttpMethod::Get, "/echo", std::nullopt, 5s, cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "cancelled");
}

#ifdef _WIN32
// WinHTTP's blocking calls run on a worker of the request's own: a worker that cannot start is
// the request's error. (libcurl's requests start no thread of ours.)
TEST_F(HttpTest, ARequestWhoseWorkerCannotStartIsTheError) {
  const ThreadStartRefusal refusal(IoError::out_of_memory());
  auto answer = request(HttpMethod::Get, "/echo", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "out of memory");
}
#endif

TEST_F(HttpTest, ClosedPortIsAnError) {
  auto closed = connect_http("http://127.0.0.1:1/");
  ASSERT_TRUE(closed);
  auto answer = http_request(*closed, HttpMethod::Get, "/", std::nullopt, 5s, new_cancel_handle());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().text, "cancelled");
  EXPECT_FALSE(answer.error().text.empty());
}

TEST(Https, PeersAreVerified) {
  GLW_REQUIRE_SERVER("https_port");
  // The same service over TLS, with a self-signed certificate that nothing trusts.
  auto connection = connect_http("https://127.0.0.1:" + std::to_string(*test::NetServers::get().port("https_port")));
  ASSERT_TRUE(connection) << connection.error().text;
  EXPECT_TRUE(connection->url().secure);
  auto answer = http_request(*connection, HttpMethod::Get, "/echo", std::nullopt, 5s, new_cancel_handle());
  ASSERT_FALSE(answer) << "an untrusted certificate was accepted (status " << answer->status << ")";
  EXPECT_NE(answer.error().kind, IoError::Kind::Interrupted) << answer.error().text;
}

// Waits until the fake holds a host poll for the room (bounded, polling the fake).
bool wait_until_held(HttpConnection& control, std::string_view room) {
  for (int i = 0; i < 2000; ++i) {
    auto held = http_request(control, HttpMethod::Get, "/_held/" + std::string(room), std::nullopt, 5s,
                             new_cancel_handle());
    if (held && text_of(held->body) != "0") return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(HttpTest, CancelEndsALongPollAtOnce) {
  const std::string room = "cafe0000cafe0000cafe0000cafe0001";
  const CancelHandle cancel = new_cancel_handle();
  std::atomic<bool> ended{false};
  IoResult<HttpResponse> result = std::unexpected(IoError{});
  std::thread poller([&] {
    const Bytes offer = bytes_of("offer");
    result = http_request(*connection_, HttpMethod::Post, "/api/host/" + room, std::span<const std::uint8_t>(offer),
                          35s, cancel);
    ended = true;
  });
  auto control = connect_http(test::NetServers::get().rendezvous_url());
  ASSERT_TRUE(control);
  const bool held = wait_until_held(*control, room);
  EXPECT_TRUE(held);
  EXPECT_FALSE(ended.load());
  cancel_http(cancel);
  poller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoError::Kind::Interrupted);
  EXPECT_EQ(result.error().text, "cancelled");

  // The connection serves the next request; the room is closed so the fake lets go.
  auto next = request(HttpMethod::Delete, "/api/host/" + room, std::nullopt);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->status, 200);
}

TEST_F(HttpTest, ReceiveTimeOutEndsAHeldRequest) {
  const std::string room = "cafe0000cafe0000cafe0000cafe0002";
  const Bytes offer = bytes_of("offer");
  auto answer = request(HttpMethod::Post, "/api/host/" + room, std::span<const std::uint8_t>(offer), 300ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, IoError::Kind::TimedOut) << answer.error().text;
  auto closed = request(HttpMethod::Delete, "/api/host/" + room, std::nullopt);
  ASSERT_TRUE(closed) << closed.error().text;
}

// A service that answers one byte every 0.5 s, from the status line on or after the headers:
// every byte would restart a receive time-out, so only a limit on the whole request ends it.
TEST_F(HttpTest, ADrippingAnswerEndsAtTheRequestsLimit) {
  const Bytes join = bytes_of("join");
  struct Case {
    const char* drip;
    HttpMethod method;
    const char* path;
    std::optional<Bytes> body;
  } cases[] = {
      // Guards WinHTTP only, whose receive time-out restarts with every byte of the head: libcurl
      // restarted its limit only per whole header line, longer than the limit here, so this row
      // cannot catch there what the body row does not.
      {"head", HttpMethod::Delete, "/api/host/d1ee0000d1ee0000d1ee0000d1ee0001", std::nullopt},
      {"body", HttpMethod::Post, "/api/join/d1ee0000d1ee0000d1ee0000d1ee0002", join},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drip);
    const std::string room = std::string(c.path).substr(10);
    auto set = request(HttpMethod::Post, "/_drip/" + room, bytes_of(c.drip));
    ASSERT_TRUE(set && set->status == 200);
    std::optional<std::span<const std::uint8_t>> body;
    if (c.body) body = *c.body;
    const CancelHandle cancel = new_cancel_handle();
    IoResult<HttpResponse> answer = std::unexpected(IoError{});
    const bool ended = test::returns_by_itself(
        [&] { answer = http_request(*connection_, c.method, c.path, body, 1500ms, cancel); },
        [&] { cancel_http(cancel); });
    EXPECT_TRUE(ended) << "the request ran on past its 1.5 s limit until the hang guard cancelled it";
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, IoError::Kind::TimedOut) << answer.error().text;
    (void)request(HttpMethod::Post, "/_drip/" + room, bytes_of("off"));
  }
}

#ifndef _WIN32
// Through a name server that reads every query and never answers, the lookup never ends: a
// request still ends at its limit, and a cancel ends it at once.
TEST(HttpDeadNameServer, ALookupThatNeverEndsHoldsNeitherTheLimitNorACancel) {
  if (const auto why = test::DeadNameServer::unavailable()) GTEST_SKIP() << *why;
  test::DeadNameServer dns;
  ASSERT_EQ(dns.failure(), "");
  const struct Case {
    const char* host;  // one of its own, so that its lookup is this case's
    std::chrono::milliseconds limit;
    bool cancel;  // once the lookup has begun
    IoError::Kind kind;
  } cases[] = {{"limit.rendezvous.example.org", 1500ms, false, IoError::Kind::TimedOut},
               {"cancel.rendezvous.example.org", 35s, true, IoError::Kind::Interrupted}};
  const auto failed = dns.run_inside([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.host);
      const std::string host = c.host;
      auto connection = connect_http("http://" + host + ":18080");
      ASSERT_TRUE(connection) << connection.error().text;
      const CancelHandle cancel = new_cancel_handle();
      const auto asked = [&] { return dns.asked_for(host); };
      std::thread canceller;
      if (c.cancel) canceller = std::thread([&] {
          (void)test::comes_true(asked);
          cancel_http(cancel);
        });
      IoResult<HttpResponse> answer = std::unexpected(IoError{});
      const bool ended = test::returns_by_itself(
          [&] { answer = http_request(*connection, HttpMethod::Get, "/api/stun", std::nullopt, c.limit, cancel); },
          [&] { dns.let_go(); });
      if (canceller.joinable()) canceller.join();
      EXPECT_TRUE(ended) << "the request waited for its lookup until the test's name server answered";
      EXPECT_TRUE(asked()) << "the name server was asked for " << dns.asked();
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, c.kind) << answer.error().text;
    }
  });
  EXPECT_FALSE(failed) << *failed;
}
#endif

}  // namespace
}  // namespace glw
