// The session joining a room through a loopback stand-in of the rendezvous service that answers
// the STUN list or the join with a body that never ends (a byte now and then, so only the
// request's own limit of 5 or 10 s would end it). Cancel, Leave and the process stopping must
// end the request at once, as a cancel: the stand-in sees the connection closed, the join goes
// no further, and the session shows the connect form or ends, never the "network failed" page.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keys.hpp"
#include "fake_decoder_session.hpp"
#include "platform/detail/thread_start_refusal.hpp"
#include "platform/tcp_listener.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "viewer/room_join.hpp"
#include "viewer/session_attempt.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

// Which request of the join never gets its whole answer.
enum class Stall { StunList, Join };

class EndlessService {
 public:
  explicit EndlessService(Stall stall) : stall_(stall) {
    auto listener = listen_tcp(*parse_socket_addr("127.0.0.1:0"));
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    listener_ = std::move(*listener);
    EXPECT_TRUE(listener_.set_nonblocking().has_value());
    port_ = listener_.local_addr().value_or(SocketAddr{}).port;
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessService() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  EndlessService(const EndlessService&) = delete;
  EndlessService& operator=(const EndlessService&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool stalled() const { return stalled_; }
  bool closed_by_viewer() const { return closed_by_viewer_; }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!done_) {
      auto ready = listener_.wait_acceptable(50ms);
      if (!ready || !*ready) continue;
      auto accepted = listener_.accept();
      if (accepted && *accepted) answer((*accepted)->stream);
    }
  }

  // The requests of one connection in turn, until it closes or a request stalls.
  void answer(TcpStream& connection) {
    std::string buffered;
    while (!done_) {
      std::size_t head_end = 0;
      while ((head_end = buffered.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(connection, buffered)) return;
      const std::string head = buffered.substr(0, head_end + 4);
      buffered.erase(0, head_end + 4);
      const std::size_t length = content_length(head);
      while (buffered.size() < length)
        if (!read_more(connection, buffered)) return;
      buffered.erase(0, length);

      const std::string line = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
      }
      const bool stun = line.starts_with("GET /api/stun ");
      const bool join = line.starts_with("POST /api/join/");
      if ((stun && stall_ == Stall::StunList) || (join && stall_ == Stall::Join)) {
        trickle(connection);
        return;
      }
      // An empty STUN list: the viewer probes no server at all.
      send_all(connection, stun ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
  }

  // A 200 whose body never ends: a byte every 100 ms, so that only a cancel ends the request
  // before its limit. Returns when the viewer closes the connection.
  void trickle(TcpStream& connection) {
    send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 60000\r\n\r\n");
    stalled_ = true;
    std::array<std::uint8_t, 256> buffer{};
    while (!done_) {
      auto got = connection.receive(buffer, 100ms);
      if (got ? *got == 0 : got.error().kind != IoError::Kind::TimedOut) break;
      const std::array<std::uint8_t, 1> byte{'x'};
      if (!connection.send(byte, 100ms)) break;
    }
    if (!done_) closed_by_viewer_ = true;
  }

  bool read_more(TcpStream& connection, std::string& into) {
    std::array<std::uint8_t, 4096> buffer{};
    while (!done_) {
      auto got = connection.receive(buffer, 50ms);
      if (!got && got.error().kind == IoError::Kind::TimedOut) continue;
      if (!got || *got == 0) return false;
      into.append(reinterpret_cast<const char*>(buffer.data()), *got);
      return true;
    }
    return false;
  }

  void send_all(TcpStream& connection, std::string_view text) {
    auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    while (!bytes.empty() && !done_) {
      auto sent = connection.send(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 100ms);
      if (!sent && sent.error().kind == IoError::Kind::TimedOut) continue;
      if (!sent) return;
      bytes = bytes.subspan(*sent);
    }
  }

  static std::size_t content_length(const std::string& head) {
    for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
      const auto at = head.find(name);
      if (at != std::string::npos) return std::stoul(head.substr(at + std::char_traits<char>::length(name)));
    }
    return 0;
  }

  Stall stall_;
  TcpListener listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> closed_by_viewer_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Polls `done` until it holds; a generous limit, only reached when the behaviour is broken.
template <typename F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

enum class Stop { Cancel, Leave, ProcessStop };

struct Case {
  const char* name;
  Stall stall;
  Stop stop;
};

void join_and_stop(const Case& c) {
  SCOPED_TRACE(c.name);
  test::LogCapture logs(LogLevel::Info);
  EndlessService service(c.stall);
  test::set_env("GLW_SIGNAL", service.url());

  ShareToken token;
  token.bytes.fill(9);
  const Invite room = Invite::room(token);
  std::atomic<std::uint8_t> process_stop{0};
  auto shared = new_viewer_shared(false, 100, &process_stop, StatusFinding{room});
  OutputInfo output;
  output.rect = {0, 0, 1920, 1080};
  ViewerOptions options;
  options.target = room;

  std::mutex mutex;
  std::optional<std::string> join_error;
  SessionSeams seams;
  seams.open_decoder = [](const OutputInfo&) -> std::expected<std::unique_ptr<DecoderSession>, GpuError> {
    return std::make_unique<test::FakeDecoderSession>();
  };
  seams.join_room = [&](const RoomKeys& keys, const JoinStop& stop) {
    auto joined = join_room_through_service(keys, stop);
    std::lock_guard lock(mutex);
    join_error = joined ? std::string() : joined.error().text;
    return joined;
  };
  seams.join_record = [](const ShareToken& t, JoinLimits limits, std::int64_t w, std::int64_t h, std::uint32_t cap) {
    return std::expected<Hello, ViewerError>(make_join_record(t, limits, w, h, cap, 1, "test"));
  };
  seams.find = [](LinkPort&, const Hello&, const JoinCandidates&, const std::atomic<std::uint8_t>&) {
    return FindResult{FindCancelled{}};
  };
  seams.watch = [](WatchIo) { return AttemptEnd{}; };

  std::atomic<bool> ended{false};
  std::thread session([&] {
    run_session(shared, output, options, seams);
    ended = true;
  });
  const bool stalled = eventually([&] { return service.stalled(); });
  switch (c.stop) {
    case Stop::Cancel: push_command(*shared, CommandCancel{}); break;
    case Stop::Leave: push_command(*shared, CommandLeave{}); break;
    case Stop::ProcessStop: process_stop = 1; break;
  }
  const bool closed = eventually([&] { return service.closed_by_viewer(); });
  const bool settled = c.stop == Stop::Cancel
                           ? eventually([&] { return std::holds_alternative<StatusConnectForm>(read_status(*shared)); })
                           : eventually([&] { return ended.load(); });
  const ViewerStatus status = read_status(*shared);
  push_command(*shared, CommandLeave{});  // ends the session whatever happened above
  session.join();

  EXPECT_TRUE(stalled);
  EXPECT_TRUE(closed) << "the request was not cancelled";
  EXPECT_TRUE(settled);
  EXPECT_FALSE(std::holds_alternative<StatusFailed>(status)) << "a cancel must not show a failure page";
  if (c.stop == Stop::Cancel) {
    const auto* form = std::get_if<StatusConnectForm>(&status);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->target, room);  // prefilled with the same link
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(join_error, std::optional<std::string>("cancelled"));
  }
  // A cancelled STUN list is no reason to fall back on the public servers, and nothing failed.
  EXPECT_EQ(logs.count(LogLevel::Warn, "STUN"), 0u);
  EXPECT_EQ(logs.count(LogLevel::Error, ""), 0u);
  const std::vector<std::string> requests = service.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "GET /api/stun HTTP/1.1");
  // Stopped during the list, the join is never posted.
  EXPECT_EQ(requests.size(), c.stall == Stall::StunList ? 1u : 2u);
  if (c.stall == Stall::Join && requests.size() == 2) {
    EXPECT_TRUE(requests[1].starts_with("POST /api/join/")) << requests[1];
  }
}

TEST(RoomJoinCancel, CancelLeaveAndProcessStopEndTheServicesRequestsAsACancel) {
  const Case cases[] = {
      {"Cancel during the STUN list", Stall::StunList, Stop::Cancel},
      {"Leave during the STUN list", Stall::StunList, Stop::Leave},
      {"process stop during the STUN list", Stall::StunList, Stop::ProcessStop},
      {"Cancel during the join", Stall::Join, Stop::Cancel},
      {"Leave during the join", Stall::Join, Stop::Leave},
      {"process stop during the join", Stall::Join, Stop::ProcessStop},
  };
  for (const Case& c : cases) join_and_stop(c);
  test::unset_env("GLW_SIGNAL");
}

// The thread that cancels the service's requests at a stop cannot start: the join ends with that
// error before it asks the service anything, since nothing could stop its requests.
TEST(RoomJoinCancel, AJoinWhoseCancelThreadCannotStartIsTheErrorAndAsksNothing) {
  EndlessService service(Stall::StunList);
  test::set_env("GLW_SIGNAL", service.url());
  ShareToken token;
  token.bytes.fill(9);
  const RoomKeys keys = derive_room_keys(token);
  const std::atomic<std::uint8_t> stop{0};
  std::expected<RoomLink, ViewerError> joined = std::unexpected(ViewerError::message("not joined"));
  {
    const ThreadStartRefusal refusal(IoError::out_of_memory());
    joined = join_room_through_service(keys, JoinStop{&stop, nullptr});
  }
  test::unset_env("GLW_SIGNAL");
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(fmt_viewer_error(joined.error()), "spawning a viewer thread: out of memory");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace glw
