/*
 * These tests check the landing page server in two ways. serve_connection runs against a scripted
 * FakeStream on a FakeClock, so time-outs and deadlines are checked without real waiting.
 * FakeStream hands out scripted Incoming items on receive and records everything the server sends.
 * Waits advance the fake clock and end in TimedOut. serve_landing_page runs on real loopback
 * sockets for IPv4 and IPv6, on its own thread, with a real client fetching from it and checks
 * made on the captured log; TearDown raises stop and joins the thread.
 */
#include "host/landing_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "host/landing_http.hpp"
#include "support/fake_clock.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

// A scripted connection on a fake clock: what the peer sends, how much it takes per send.
class FakeStream final : public ByteStream {
 public:
  // A receive spends at most its wait on this, and any time left is pushed back. For example,
  // Silence{6'000'000} met by a 5000 ms wait uses 5'000'000 us and leaves Silence{1'000'000} at
  // the front.
  struct Silence {  // the peer sends nothing for this long
    std::uint64_t us = 0;
  };
  struct Close {};
  using Incoming = std::variant<std::string, Silence, Close>;

  explicit FakeStream(test::FakeClock& clock) : clock_(clock) {}

  std::deque<Incoming> incoming;
  // Limits how many bytes each send accepts, so the server must loop over partial sends.
  std::size_t take_per_send = SIZE_MAX;  // 0: the peer takes nothing (each send times out)
  // Fake time added after each send that accepts bytes; this is how a slow peer is modelled.
  std::uint64_t us_per_send = 0;
  // Called after the clock advance with everything sent so far, so a test can raise stop at an
  // exact byte count.
  std::function<void(const std::string& sent)> after_send;
  std::string sent;
  // Counts every receive call, including ones that time out.
  std::size_t receives = 0;

  // An empty script behaves like endless silence: each call waits out its full time and times out.
  IoResult<std::size_t> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) override {
    ++receives;
    if (incoming.empty()) return silence(wait);
    Incoming next = incoming.front();
    incoming.pop_front();
    if (auto* quiet = std::get_if<Silence>(&next)) {
      // The wait comes in milliseconds while Silence is kept in microseconds.
      const std::uint64_t waited = static_cast<std::uint64_t>(wait.count()) * 1000;
      if (quiet->us > waited) incoming.push_front(Silence{quiet->us - waited});
      return silence(wait);
    }
    // Returning zero bytes is how end-of-stream is reported.
    if (std::holds_alternative<Close>(next)) return std::size_t{0};
    std::string& bytes = std::get<std::string>(next);
    // A string longer than the buffer is split, and the rest goes back to the front for the next
    // receive.
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), n, buffer.begin());
    if (n < bytes.size()) incoming.push_front(bytes.substr(n));
    return n;
  }

  IoResult<std::size_t> send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) override {
    // A peer that takes nothing costs the full wait on the fake clock and then times out.
    if (take_per_send == 0) return silence(wait);
    const std::size_t n = std::min(take_per_send, data.size());
    sent.append(reinterpret_cast<const char*>(data.data()), n);
    clock_.advance_us(us_per_send);
    if (after_send) after_send(sent);
    return n;
  }

 private:
  IoResult<std::size_t> silence(std::chrono::milliseconds wait) {
    clock_.advance_us(static_cast<std::uint64_t>(wait.count()) * 1000);
    return std::unexpected(IoError{IoError::Kind::TimedOut, "timed out"});
  }

  test::FakeClock& clock_;
};

// The same seed gives the same bytes each run; each byte is the low 8 bits of one mt19937 output.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class LandingConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "glintway.exe";
    // Three chunks plus 1000 bytes makes the download span four chunks, leaving room to stop
    // between them.
    exe_bytes_ = random_bytes(3 * EXE_CHUNK_BYTES + 1000, 7);
    test::write_text(exe_, exe_bytes_);
  }

  // The deadline is computed from the fake clock at each call, so each serve gets a full
  // LANDING_CONNECTION_LIMIT_US from the current fake time.
  ConnectionLimits limits() { return {stop_, clock_, clock_.now_us() + LANDING_CONNECTION_LIMIT_US}; }

  IoResult<void> serve(FakeStream& stream) {
    return serve_connection(stream, SocketAddr::v4(IpAddr::v4(10, 0, 0, 2), 5555), page_, exe_, limits());
  }

  test::TempDir dir_;
  std::filesystem::path exe_;
  std::string exe_bytes_;
  std::string page_ = build_landing_page();
  test::FakeClock clock_;
  std::atomic<std::uint8_t> stop_{0};
};

// HEAD gets the same head, with the full Content-Length, but no body. Error bodies are "not found"
// (9 bytes) and "bad request" (11 bytes).
TEST_F(LandingConnection, AnswersTable) {
  struct Case {
    std::string request;
    std::string head;
    std::string body;
  };
  const std::string page_head = response_head("200 OK", "text/html; charset=utf-8", page_.size());
  const std::string bad = response_head("400 Bad Request", "text/plain", 11);
  const std::string missing = response_head("404 Not Found", "text/plain", 9);
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", page_head, page_},
      {"GET /?x=1 HTTP/1.1\r\n\r\n", page_head, page_},
      {"GET /#00112233445566778899aabbccddeeff HTTP/1.1\r\n\r\n", page_head, page_},
      {"HEAD / HTTP/1.1\r\n\r\n", page_head, ""},
      {"GET / HTTP/1.1\n\n", page_head, page_},
      {"GET /nothing HTTP/1.1\r\n\r\n", missing, "not found"},
      {"HEAD /nothing HTTP/1.1\r\n\r\n", missing, ""},
      {"GET /download#a HTTP/1.0\r\n\r\n", download_head(exe_bytes_.size()), exe_bytes_},
      {"HEAD /download HTTP/1.1\r\n\r\n", download_head(exe_bytes_.size()), ""},
      {"get / HTTP/1.1\r\n\r\n", bad, "bad request"},
      {"POST / HTTP/1.1\r\n\r\n", bad, "bad request"},
      {"GET  / HTTP/1.1\r\n\r\n", bad, "bad request"},
      {"HEAD  / HTTP/1.1\r\n\r\n", bad, "bad request"},  // a bad HEAD still gets the body
      {"GET / HTTP/2\r\n\r\n", bad, "bad request"},
      {"GET * HTTP/1.1\r\n\r\n", bad, "bad request"},
      {"\r\n\r\n", bad, "bad request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    FakeStream stream(clock_);
    stream.incoming = {c.request};
    // Sending 1000 bytes at a time makes the page and download go out over many partial sends.
    stream.take_per_send = 1000;  // many partial sends
    ASSERT_TRUE(serve(stream));
    EXPECT_EQ(stream.sent, c.head + c.body);
  }
}

// Only the request line ends in a newline, so the server waits for more. Elapsed fake time lands
// between 5 s and 6 s, so it stopped waiting before the silence ended and answered from the
// request line alone.
TEST_F(LandingConnection, RequestLineThenSilenceIsAnsweredAfterTheReceiveTimeout) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET / HTTP/1.1\r\n"), FakeStream::Silence{6'000'000}, std::string("late\r\n\r\n")};
  const std::uint64_t start = clock_.now_us();
  ASSERT_TRUE(serve(stream));
  EXPECT_TRUE(stream.sent.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_GE(clock_.now_us() - start, 5'000'000u);
  EXPECT_LT(clock_.now_us() - start, 6'000'000u);
  ASSERT_FALSE(stream.incoming.empty());  // what came after the time-out was never read
  EXPECT_TRUE(std::holds_alternative<std::string>(stream.incoming.back()));
}

// The head arrives in three pieces and then the peer closes without a blank line; the server still
// answers from what it has.
TEST_F(LandingConnection, HeadSplitAcrossReadsAndPeerClosingEarly) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GE"), std::string("T /download?x HT"), std::string("TP/1.1\r\n"), FakeStream::Close{}};
  ASSERT_TRUE(serve(stream));
  EXPECT_EQ(stream.sent, download_head(exe_bytes_.size()) + exe_bytes_);
}

// The head never ends within 6000 bytes, so the server stops reading at the size limit, and the
// trailing "\r\n\r\n" is never read.
TEST_F(LandingConnection, OversizeHeadIsReadNoFurtherThanTheLimit) {
  FakeStream stream(clock_);
  const std::string head = "GET /nothing HTTP/1.1\r\nX: " + std::string(6000, 'a');
  stream.incoming = {head, std::string("\r\n\r\n")};
  ASSERT_TRUE(serve(stream));
  EXPECT_TRUE(stream.sent.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_EQ(stream.receives, 4u);  // four reads of 1024 bytes reach 4096
}

// stop rises once the head and two whole chunks are sent. The result is Interrupted, and exactly
// that many bytes went out, so stop is checked between chunks.
TEST_F(LandingConnection, StopBetweenDownloadChunksEndsTheDownload) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET /download HTTP/1.1\r\n\r\n")};
  const std::size_t head_size = download_head(exe_bytes_.size()).size();
  stream.after_send = [&](const std::string& sent) {
    if (sent.size() >= head_size + 2 * EXE_CHUNK_BYTES) stop_ = 1;
  };
  const auto served = serve(stream);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, IoError::Kind::Interrupted);
  EXPECT_EQ(stream.sent.size(), head_size + 2 * EXE_CHUNK_BYTES);
}

// The wrapper counts sends, checks that each wait is no longer than one slice, and raises stop on
// the third.
TEST_F(LandingConnection, StopWhileAPeerTakesNothingEndsTheSend) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET /download HTTP/1.1\r\n\r\n")};
  stream.take_per_send = 0;
  std::size_t waits = 0;
  // The stop rises during the third wait on a peer that takes nothing; the next slice sees it.
  struct StopAfterWaits final : ByteStream {
    FakeStream& inner;
    std::atomic<std::uint8_t>& stop;
    std::size_t& waits;
    StopAfterWaits(FakeStream& s, std::atomic<std::uint8_t>& f, std::size_t& w) : inner(s), stop(f), waits(w) {}
    IoResult<std::size_t> receive(std::span<std::uint8_t> b, std::chrono::milliseconds w) override { return inner.receive(b, w); }
    IoResult<std::size_t> send(std::span<const std::uint8_t> d, std::chrono::milliseconds w) override {
      EXPECT_LE(w, LANDING_WAIT_SLICE);
      if (++waits == 3) stop = 1;
      return inner.send(d, w);
    }
  } wrapper(stream, stop_, waits);
  const auto served = serve_connection(wrapper, SocketAddr{}, page_, exe_, limits());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, IoError::Kind::Interrupted);
  // Exactly three sends means the server noticed stop right after the third slice and tried no
  // further.
  EXPECT_EQ(waits, 3u);
}

// Each timed-out slice advances the fake clock, and the failure comes after exactly 60 s in total.
TEST_F(LandingConnection, PeerTakingNothingForTheSendTimeoutFails) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET / HTTP/1.1\r\n\r\n")};
  stream.take_per_send = 0;
  const std::uint64_t start = clock_.now_us();
  const auto served = serve(stream);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(clock_.now_us() - start, 60'000'000u);
}

// Each send makes progress, so the send time-out never trips; the connection deadline ends it with
// its own error text.
TEST_F(LandingConnection, SlowDownloadEndsAtTheConnectionDeadline) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET /download HTTP/1.1\r\n\r\n")};
  stream.take_per_send = 100;
  stream.us_per_send = 1'000'000;  // 100 bytes a second: always some progress, never done
  const auto served = serve(stream);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().text, "the connection went on for too long");
  EXPECT_LT(stream.sent.size(), exe_bytes_.size());
}

// With stop already set, the server returns Interrupted without sending anything, even though a
// whole request is queued.
TEST_F(LandingConnection, StopWhileReadingTheHeadSendsNothing) {
  FakeStream stream(clock_);
  stop_ = 1;
  stream.incoming = {std::string("GET / HTTP/1.1\r\n\r\n")};
  const auto served = serve(stream);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, IoError::Kind::Interrupted);
  EXPECT_TRUE(stream.sent.empty());
}

// The download path names a file that does not exist, so serving fails before any head goes out.
TEST_F(LandingConnection, MissingExecutableFailsBeforeSendingAnything) {
  FakeStream stream(clock_);
  stream.incoming = {std::string("GET /download HTTP/1.1\r\n\r\n")};
  exe_ = dir_ / "gone.exe";
  ASSERT_FALSE(serve(stream));
  EXPECT_TRUE(stream.sent.empty());
}

// The real server on loopback, with a real client.
class LandingLoopback : public ::testing::TestWithParam<IpAddr> {
 protected:
  // Port 0 lets the system choose a port, which local_addr then reports; a failed IPv6 listen
  // skips the test rather than failing it.
  void SetUp() override {
    auto listener = listen_tcp(SocketAddr{GetParam(), 0, 0});
    if (!listener && GetParam().is_v6()) GTEST_SKIP() << "no IPv6 loopback: " << listener.error().text;
    ASSERT_TRUE(listener) << listener.error().text;
    listener_ = std::move(*listener);
    auto local = listener_.local_addr();
    ASSERT_TRUE(local);
    addr_ = *local;
    exe_ = dir_ / "glintway.exe";
    exe_bytes_ = random_bytes(8 * 1024 * 1024 + 17, 3);  // more than the socket buffers hold
    test::write_text(exe_, exe_bytes_);
    LandingServerEnv env;
    env.stop = &stop_;
    env.find_exe = [this]() -> IoResult<std::filesystem::path> { return exe_; };
    // The server thread writes result_, which is read only after join; env is copied into the
    // thread.
    server_ = std::thread([this, env] { result_ = serve_landing_page(listener_, env); });
  }
  void TearDown() override {
    // joinable skips the join for tests that already stopped and joined the server themselves.
    stop_ = 1;
    if (server_.joinable()) server_.join();
  }

  // Sends `request` and reads until the server closes.
  std::string fetch(const std::string& request) {
    // Each call opens a new connection and reads until the server closes it, since every response
    // carries Connection: close.
    auto stream = connect_tcp(addr_);
    EXPECT_TRUE(stream) << stream.error().text;
    if (!stream) return {};
    std::size_t at = 0;
    while (at < request.size()) {
      // Loops because a send may accept only part of the request.
      auto sent = stream->send(std::span(reinterpret_cast<const std::uint8_t*>(request.data()) + at, request.size() - at), 5000ms);
      if (!sent) return {};
      at += *sent;
    }
    std::string answer;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      auto got = stream->receive(buffer, 10000ms);
      // Reading ends on zero bytes (the server closed), on an error, or on a 10 s time-out.
      if (!got || *got == 0) break;
      answer.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return answer;
  }

  bool wait_for_log(std::string_view part) {
    // Polls every 10 ms, up to about 10 s in total.
    for (int i = 0; i < 1000 && !log_.any_contains(part); ++i) std::this_thread::sleep_for(10ms);
    return log_.any_contains(part);
  }

  test::LogCapture log_;
  test::TempDir dir_;
  std::filesystem::path exe_;
  std::string exe_bytes_;
  TcpListener listener_;
  SocketAddr addr_;
  std::atomic<std::uint8_t> stop_{0};
  std::thread server_;
  std::expected<void, LandingError> result_;
};

// Four requests are served and then the server is stopped. Only the page and the download each log
// exactly one line naming the peer; the 404 and 400 answers add no such line.
TEST_P(LandingLoopback, ServesPageDownloadAndNotFound) {
  const std::string page = build_landing_page();
  EXPECT_EQ(fetch("GET /?from=test HTTP/1.1\r\nHost: x\r\n\r\n"),
            response_head("200 OK", "text/html; charset=utf-8", page.size()) + page);
  EXPECT_EQ(fetch("GET /download HTTP/1.1\r\n\r\n"), download_head(exe_bytes_.size()) + exe_bytes_);
  EXPECT_EQ(fetch("HEAD /x HTTP/1.1\r\n\r\n"), response_head("404 Not Found", "text/plain", 9));
  EXPECT_EQ(fetch("BREW / HTTP/1.1\r\n\r\n"), response_head("400 Bad Request", "text/plain", 11) + "bad request");
  stop_ = 1;
  server_.join();
  ASSERT_TRUE(result_);
  EXPECT_EQ(log_.count(LogLevel::Info, fmt::format("landing page on http://{}/", addr_)), 1u);
  // An IPv6 peer is logged in brackets before its port.
  const std::string peer_ip = addr_.is_v4() ? "127.0.0.1:" : "[::1]:";
  EXPECT_EQ(log_.count(LogLevel::Info, "landing page for " + peer_ip), 1u);
  EXPECT_EQ(log_.count(LogLevel::Info, "download for " + peer_ip), 1u);
}

TEST_P(LandingLoopback, StopEndsAStalledDownload) {
  auto stream = connect_tcp(addr_);
  ASSERT_TRUE(stream);
  const std::string request = "GET /download HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(stream->send(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()), 5000ms));
  // Waiting for the download log line makes sure stop is raised only after the server has begun
  // sending.
  ASSERT_TRUE(wait_for_log("download for"));
  // The client reads nothing: the server is stuck on full socket buffers until it stops.
  stop_ = 1;
  server_.join();
  // Stopping during a stalled download still ends in success for the server as a whole, with a
  // single debug line.
  ASSERT_TRUE(result_);
  EXPECT_EQ(log_.count(LogLevel::Debug, "the share is stopping"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Families, LandingLoopback, ::testing::Values(IpAddr::v4_loopback(), IpAddr::v6_loopback()),
                         [](const auto& info) { return info.param.is_v4() ? std::string("IPv4") : std::string("IPv6"); });

// A find_exe failure ends serve_landing_page with an error prefixed by "finding the exe for
// /download: ", without stop ever being set.
TEST(LandingStart, ExecutableNotFoundEndsTheThread) {
  auto listener = listen_tcp(SocketAddr{IpAddr::v4_loopback(), 0, 0});
  ASSERT_TRUE(listener);
  std::atomic<std::uint8_t> stop{0};
  LandingServerEnv env;
  env.stop = &stop;
  env.find_exe = []() -> IoResult<std::filesystem::path> { return std::unexpected(IoError::other("no path")); };
  const auto result = serve_landing_page(*listener, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "finding the exe for /download: no path");
}

}  // namespace
}  // namespace glw
