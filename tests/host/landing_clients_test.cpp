// The landing page against clients that do not play along: silent ones, one address with many
// connections, one that trickles its head, one that never reads its download, over-long heads
// and requests with a body. Real sockets on loopback for what several connections do at once; a
// scripted stream on a fake clock for the deadlines.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/landing_http.hpp"
#include "host/landing_server.hpp"
#include "support/fake_clock.hpp"
#include "support/hang_guard.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A stream on a fake clock: each step delivers its bytes after its delay; sends are taken or not.
class TimedStream final : public ByteStream {
 public:
  struct Step {
    std::uint64_t after_us;
    std::string bytes;
  };
  TimedStream(test::FakeClock& clock, std::deque<Step> steps) : clock_(clock), steps_(std::move(steps)) {}

  bool takes = true;
  std::string sent;

  IoResult<std::size_t> receive(std::span<std::uint8_t> buffer, std::chrono::milliseconds wait) override {
    const std::uint64_t wait_us = static_cast<std::uint64_t>(wait.count()) * 1000;
    if (steps_.empty() || steps_.front().after_us > wait_us) {
      if (!steps_.empty()) steps_.front().after_us -= wait_us;
      clock_.advance_us(wait_us);
      return std::unexpected(IoError{IoError::Kind::TimedOut, "timed out"});
    }
    clock_.advance_us(steps_.front().after_us);
    const std::string bytes = steps_.front().bytes;
    steps_.pop_front();
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), n, buffer.begin());
    return n;
  }
  IoResult<std::size_t> send(std::span<const std::uint8_t> data, std::chrono::milliseconds wait) override {
    if (!takes) {
      clock_.advance_us(static_cast<std::uint64_t>(wait.count()) * 1000);
      return std::unexpected(IoError{IoError::Kind::TimedOut, "timed out"});
    }
    sent.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }

 private:
  test::FakeClock& clock_;
  std::deque<Step> steps_;
};

class LandingDeadlines : public ::testing::Test {
 protected:
  void SetUp() override { test::write_text(exe_, std::string(3 * EXE_CHUNK_BYTES, 'x')); }
  IoResult<void> serve(TimedStream& stream) {
    const ConnectionLimits limits{stop_, clock_, clock_.now_us() + LANDING_CONNECTION_LIMIT_US};
    return serve_connection(stream, SocketAddr::v4(IpAddr::v4(10, 0, 0, 2), 5555), page_, exe_, limits);
  }

  test::TempDir dir_;
  std::filesystem::path exe_ = dir_ / "glintway.exe";
  std::string page_ = build_landing_page();
  test::FakeClock clock_;
  std::atomic<std::uint8_t> stop_{0};
};

TEST_F(LandingDeadlines, AHeadTrickledAByteEveryFourSecondsIsAnsweredAtTheHeadDeadline) {
  std::deque<TimedStream::Step> steps{{0, "GET / HTTP/1.1\r\n"}};
  for (int i = 0; i < 50; ++i) steps.push_back({4'000'000, "X"});
  TimedStream stream(clock_, std::move(steps));
  const std::uint64_t start = clock_.now_us();
  ASSERT_TRUE(serve(stream));
  EXPECT_TRUE(stream.sent.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_LE(clock_.now_us() - start, 5'000'000u);
}

TEST_F(LandingDeadlines, ADownloadThatTakesNothingForTenSecondsEnds) {
  TimedStream stream(clock_, {{0, "GET /download HTTP/1.1\r\n\r\n"}});
  stream.takes = false;
  const std::uint64_t start = clock_.now_us();
  const auto served = serve(stream);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, IoError::Kind::TimedOut);
  EXPECT_EQ(clock_.now_us() - start, 10'000'000u);
}

// The real server on loopback.
class LandingClients : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = listen_tcp(SocketAddr{IpAddr::v4_loopback(), 0, 0});
    ASSERT_TRUE(listener) << listener.error().text;
    listener_ = std::move(*listener);
    auto local = listener_.local_addr();
    ASSERT_TRUE(local);
    addr_ = *local;
    std::mt19937 gen(5);
    std::string exe(8 * 1024 * 1024 + 17, '\0');  // more than the socket buffers hold
    for (auto& c : exe) c = static_cast<char>(gen() & 0xFF);
    test::write_text(exe_, exe);
    LandingServerEnv env;
    env.stop = &stop_;
    env.clock = server_clock_;
    env.find_exe = [this]() -> IoResult<std::filesystem::path> { return exe_; };
    server_ = std::thread([this, env] { result_ = serve_landing_page(listener_, env); });
  }
  void TearDown() override { stop_serving(); }

  // Ends the server and closes its listener: a client still waiting in a connect or in the
  // backlog then hears a refusal or a reset, so a test that found the server hanging can end.
  void stop_serving() {
    stop_ = 1;
    if (server_.joinable()) server_.join();
    listener_.close();
  }

  // A connection from `from` (any loopback address) that has sent `request`.
  TcpStream open_with(const std::string& request, const IpAddr& from = IpAddr::v4_loopback()) {
    auto stream = connect_tcp(addr_, from);
    EXPECT_TRUE(stream) << stream.error().text;
    if (!stream) return {};
    std::size_t at = 0;
    while (at < request.size()) {
      auto sent = stream->send(bytes_of(request).subspan(at), 5000ms);
      if (!sent) break;
      at += *sent;
    }
    return std::move(*stream);
  }

  struct Answer {
    std::string bytes;
    bool orderly_end = false;  // the server closed (FIN), not reset
    bool hung = false;         // the server neither ended nor answered within the hang guard
  };
  // Reads until the server ends the connection (or 10 s pass without a byte).
  static Answer read_answer(TcpStream& stream) {
    Answer answer;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      auto got = stream.receive(buffer, 10000ms);
      if (!got) break;
      if (*got == 0) {
        answer.orderly_end = true;
        break;
      }
      answer.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return answer;
  }
  // The page for a GET sent now, and how long it took (printed, never asserted).
  Answer get_page(const char* with) {
    const auto start = std::chrono::steady_clock::now();
    TcpStream stream = open_with("GET / HTTP/1.1\r\n\r\n");
    Answer answer = read_answer(stream);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("GET / with %s answered in %lld ms\n", with, static_cast<long long>(took.count()));
    return answer;
  }
  // True while the server has neither answered nor closed `stream`.
  static bool still_waiting(TcpStream& stream) {
    std::array<std::uint8_t, 1> byte{};
    auto got = stream.receive(byte, 0ms);
    return !got && got.error().kind == IoError::Kind::TimedOut;
  }
  // Reads until the server ends the connection, however long its own deadlines take, up to the
  // hang guard; the end's error, if it was not an orderly one.
  static Answer read_to_the_end(TcpStream& stream, std::string* end_error = nullptr) {
    Answer answer;
    std::vector<std::uint8_t> buffer(65536);
    const auto give_up = std::chrono::steady_clock::now() + test::HANG_GUARD;
    for (;;) {
      auto got = stream.receive(buffer, 1000ms);
      if (!got && got.error().kind == IoError::Kind::TimedOut) {
        if (std::chrono::steady_clock::now() < give_up) continue;
        answer.hung = true;
        if (end_error != nullptr) *end_error = "no end within the hang guard";
        break;
      }
      if (!got) {
        if (end_error != nullptr) *end_error = got.error().text;
        break;
      }
      if (*got == 0) {
        answer.orderly_end = true;
        break;
      }
      answer.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return answer;
  }

  test::LogCapture log_;
  test::TempDir dir_;
  std::filesystem::path exe_ = dir_ / "glintway.exe";
  std::string page_ = build_landing_page();
  Clock* server_clock_ = &system_clock();
  TcpListener listener_;
  SocketAddr addr_;
  std::atomic<std::uint8_t> stop_{0};
  std::thread server_;
  std::expected<void, LandingError> result_;
};

// The server on a clock that never moves: no head deadline, linger or connection deadline ever
// passes, so a connection holds its place until the test ends, and only the server's own limits
// decide who is served.
class LandingClientsOnAStoppedClock : public LandingClients {
 protected:
  LandingClientsOnAStoppedClock() { server_clock_ = &stopped_; }
  void TearDown() override {
    LandingClients::TearDown();
    EXPECT_EQ(stopped_.now_us(), START_US) << "the server's clock moved: a deadline may have passed";
  }

  static constexpr std::uint64_t START_US = 1'000'000;
  test::FakeClock stopped_{START_US};
};

TEST_F(LandingClientsOnAStoppedClock, EightSilentClientsDoNotHoldThePage) {
  std::vector<TcpStream> silent;
  for (std::uint8_t i = 0; i < 8; ++i) silent.push_back(open_with("", IpAddr::v4(127, 0, 0, static_cast<std::uint8_t>(2 + i))));
  const Answer answer = get_page("8 silent clients");
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.bytes.ends_with(page_));
  for (auto& s : silent) EXPECT_TRUE(still_waiting(s));
}

// One address that keeps 64 silent connections open, opening a new one for each that the server
// closes, does not keep a GET from another address waiting: with no deadline ever passing, the
// GET is answered only because that address is held to its share and the rest of its
// connections are closed at once. Without that the GET is never accepted: its connect or its
// read waits until the hang guard reports it, and the server is stopped so that the test ends.
TEST_F(LandingClientsOnAStoppedClock, OneAddressKeepingManyConnectionsOpenDoesNotHoldThePage) {
  constexpr std::size_t FLOOD = 64;
  constexpr std::size_t MOST_REOPENS = 100 * FLOOD;
  const IpAddr flooder = IpAddr::v4(127, 0, 0, 1);
  const IpAddr other = IpAddr::v4(127, 0, 0, 2);

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t opened = 0;  // under the mutex, with the error and the GET's answer
  std::string flood_error;
  std::optional<Answer> page;
  std::atomic<bool> done{false};
  std::vector<TcpStream> flood(FLOOD);  // the flooder's own until it has been joined
  std::thread flooding([&] {
    const auto open_one = [&](TcpStream& slot) {
      auto stream = connect_tcp(addr_, flooder);
      std::lock_guard lock(mutex);
      if (!stream) flood_error = stream.error().text;
      else slot = std::move(*stream);
      changed.notify_all();
      return stream.has_value();
    };
    for (auto& slot : flood) {
      if (done || !open_one(slot)) return;
      std::lock_guard lock(mutex);
      ++opened;
      changed.notify_all();
    }
    // Reopens what the server closes, a bounded number of times, until the test has its answers.
    std::array<std::uint8_t, 64> buffer{};
    std::size_t reopens = 0;
    while (!done && reopens < MOST_REOPENS) {
      bool any_closed = false;
      for (auto& slot : flood) {
        auto got = slot.receive(buffer, 0ms);
        if (!got && got.error().kind == IoError::Kind::TimedOut) continue;
        if (got && *got > 0) continue;  // an answer to a silent client: the checks below see it
        any_closed = true;
        if (++reopens > MOST_REOPENS || !open_one(slot)) return;
      }
      if (!any_closed) std::this_thread::yield();
    }
  });
  std::thread asking;
  // The threads end whatever happens: after a failure the server stops first, so that neither
  // is left in a connect or a read that only the server could end.
  struct Joiner {
    std::function<void()> stop_serving;
    std::atomic<bool>& done;
    std::array<std::thread*, 2> threads;
    ~Joiner() {
      done = true;
      if (::testing::Test::HasFailure()) stop_serving();
      for (auto* thread : threads)
        if (thread->joinable()) thread->join();
    }
  } joiner{[this] { stop_serving(); }, done, {&flooding, &asking}};

  {
    // The GET comes once the one address alone has more connections than the server has slots;
    // the rest of the flood goes on beside it.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::HANG_GUARD,
                                 [&] { return opened > LANDING_MAX_CONNECTIONS || !flood_error.empty(); }))
        << "the flood opened only " << opened << " connections";
    ASSERT_EQ(flood_error, "");
  }
  asking = std::thread([&] {
    TcpStream get = open_with("GET / HTTP/1.1\r\n\r\n", other);
    Answer answer = read_to_the_end(get);
    std::lock_guard lock(mutex);
    page = std::move(answer);
    changed.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::HANG_GUARD, [&] { return page && !page->hung; }))
        << "the GET from another address was not answered: the flood holds the page";
  }
  asking.join();
  EXPECT_TRUE(page->bytes.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(page->bytes.ends_with(page_));
  EXPECT_TRUE(page->orderly_end);

  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::HANG_GUARD, [&] { return opened == FLOOD || !flood_error.empty(); }))
        << "the flood opened only " << opened << " connections";
  }
  done = true;
  flooding.join();
  EXPECT_EQ(flood_error, "");
  // The first connections of the flood held its share all the while; every other one, reopened
  // or not, is closed unanswered.
  for (std::size_t i = 0; i < FLOOD; ++i) {
    SCOPED_TRACE(i);
    if (i < LANDING_CONNECTIONS_PER_ADDRESS) {
      EXPECT_TRUE(still_waiting(flood[i]));
      continue;
    }
    const Answer closed = read_to_the_end(flood[i]);
    ASSERT_FALSE(closed.hung) << "a connection past the address's share is still open";
    EXPECT_EQ(closed.bytes, "");
  }
}

TEST_F(LandingClients, ATricklingClientDoesNotHoldThePage) {
  TcpStream slow = open_with("GET / HTTP/1.1\r\nX-");
  std::atomic<bool> done{false};
  // A byte whenever half a second passes without an answer, until the page came.
  std::thread trickle([&] {
    std::array<std::uint8_t, 1> byte{};
    const std::string x = "x";
    while (!done) {
      auto got = slow.receive(byte, 500ms);
      if (got || got.error().kind != IoError::Kind::TimedOut) break;
      if (!slow.send(bytes_of(x), 0ms)) break;
    }
  });
  const Answer answer = get_page("a client trickling its head");
  done = true;
  trickle.join();
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(LandingClients, ADownloadThatIsNotReadDoesNotHoldThePage) {
  TcpStream stuck = open_with("GET /download HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 1000 && !log_.any_contains("download for"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(log_.any_contains("download for"));
  const Answer answer = get_page("a download that is not read");
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 200 OK\r\n"));
}

// The server reads no further than the head, and closing with the rest unread would reset the
// connection. Each request here fits the socket buffers whole, so all of it is sent before the
// client reads: a reset can then only surface on the client's receive, after the answer, as an
// error (ECONNRESET), where an orderly close reads as the end.
TEST_F(LandingClients, AnswersLeavingPartOfTheRequestUnreadEndWithoutAReset) {
  struct Case {
    const char* name;
    std::string request;
    std::string status;
  } cases[] = {
      {"head without an end", "GET /nothing HTTP/1.1\r\nX: " + std::string(9000, 'a'), "HTTP/1.1 404 Not Found\r\n"},
      {"a body", "POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'),
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = connect_tcp(addr_);
    ASSERT_TRUE(stream) << stream.error().text;
    for (std::size_t at = 0; at < c.request.size();) {
      auto sent = stream->send(bytes_of(c.request).subspan(at), 5000ms);
      ASSERT_TRUE(sent) << "the request did not go out whole: " << sent.error().text;
      at += *sent;
    }
    std::string end_error;
    const Answer answer = read_to_the_end(*stream, &end_error);
    EXPECT_TRUE(answer.bytes.starts_with(c.status)) << answer.bytes.substr(0, 40);
    EXPECT_TRUE(answer.orderly_end) << "the connection ended with: " << end_error;
  }
}

// A body larger than the socket buffers: the client sends it while reading the answer, as a
// browser does, and gets the whole answer and an orderly end.
TEST_F(LandingClients, AnAnswerReachesAClientStillSendingALongBody) {
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b');
  auto stream = connect_tcp(addr_);
  ASSERT_TRUE(stream);
  std::size_t at = 0;
  Answer answer;
  std::vector<std::uint8_t> buffer(65536);
  for (int turns = 0; turns < 10000; ++turns) {
    if (at < request.size()) {
      auto sent = stream->send(bytes_of(request).subspan(at), 10ms);
      if (sent) at += *sent;
      else if (sent.error().kind != IoError::Kind::TimedOut) at = request.size();
    }
    auto got = stream->receive(buffer, at < request.size() ? 0ms : 10000ms);
    if (!got && got.error().kind == IoError::Kind::TimedOut) continue;
    if (!got) break;
    if (*got == 0) {
      answer.orderly_end = true;
      break;
    }
    answer.bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  EXPECT_TRUE(answer.bytes.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer.bytes.substr(0, 40);
  EXPECT_TRUE(answer.orderly_end);
}

}  // namespace
}  // namespace glw
