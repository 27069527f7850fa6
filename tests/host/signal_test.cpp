/*
 * Tests of the signal thread run by run_signal, in two ways. SignalLoopback starts it on its own
 * thread against a loopback rendezvous service and STUN server, beside a second thread that reads
 * the host socket and forwards STUN answers through a ring, and stops both through a stop flag, a
 * cancel handle and a parker, in that order. SignalScripted calls run_signal on the test thread
 * with a fake clock and ScriptedWorker, whose queued POST replies script the long polls and which
 * raises the stop flag once its queue runs out. Joins the thread accepts are read back from the
 * join ring, and each wait goes through the park_until hook, which the tests record or drive. A
 * final test runs a whole share through the real signal thread.
 */
#include "host/signal.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "crypto/envelope_seal.hpp"
#include "host/run_host.hpp"
#include "net/http_url.hpp"
#include "net/net_servers.hpp"
#include "net/rendezvous.hpp"
#include "support/fake_clock.hpp"
#include "support/hang_guard.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "running_share.hpp"
#include "udp_peer.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

// The token bytes are seed + 13·i truncated to a byte, so seed 7 gives 7, 20, 33, … and each
// fixture seed yields a different room.
RoomKeys test_keys(std::uint8_t seed) {
  ShareToken token;
  for (std::size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
  return derive_room_keys(token);
}

// Lowercase, two digits per byte; the loopback test searches the logs and the service's record for
// this exact form.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

CandidateList viewer_list(std::uint64_t id, std::size_t count) {
  CandidateList list;
  list.sender_id = id;
  for (std::size_t i = 0; i < count; ++i)
    insert_candidate(list, {SocketAddr::v4(IpAddr::v4(192, 168, 1, static_cast<std::uint8_t>(i + 1)), 40000), CandidateKind::Local});
  return list;
}

// Sealed with version 0.1.0, which the loopback test expects to see logged as the viewer's app
// version.
std::vector<std::uint8_t> viewer_join(const RoomKeys& keys, std::uint64_t id, std::size_t count = 2) {
  return *seal_envelope(keys.signal_key, EnvelopeRole::ViewerJoin, AppVersion{0, 1, 0}, viewer_list(id, count));
}

// A park that an unpark ends early, on the real clock.
class RealParker {
 public:
  // The token is cleared after every park, whether the wait ended by deadline or by unpark, so one
  // unpark wakes at most one park; a deadline already past skips the wait but still drops a
  // pending token.
  void park_until(std::uint64_t deadline_us) {
    std::unique_lock lock(mutex_);
    const std::uint64_t now = now_us();
    if (deadline_us > now) cv_.wait_for(lock, std::chrono::microseconds(deadline_us - now), [this] { return token_; });
    token_ = false;
  }
  void unpark() {
    // Setting the token under the mutex keeps an unpark from slipping between the predicate check
    // and the wait.
    std::lock_guard lock(mutex_);
    token_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// Against the loopback fake service and coturn, with a stand-in for the control thread that
// reads the host socket and forwards STUN answers.
class SignalLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both loopback servers are required, and GLW_SIGNAL is set before any thread of this fixture
    // starts.
    GLW_REQUIRE_SERVER("rendezvous_port");
    GLW_REQUIRE_SERVER("stun_port");
    test::set_env("GLW_SIGNAL", test::NetServers::get().rendezvous_url());
    // The host socket binds an ephemeral loopback port; STUN from loopback sees this same address,
    // so port_ is what the tests expect as the public address.
    auto socket = bind_udp(SocketAddr::v4(IpAddr::v4_loopback(), 0), 64 * 1024, 64 * 1024);
    ASSERT_TRUE(socket);
    socket_ = std::move(*socket);
    port_ = socket_.local_addr()->port;
    // A separate connection for the test itself, used to query and drive the fake service.
    auto c = connect_http(test::NetServers::get().rendezvous_url());
    ASSERT_TRUE(c);
    client_.emplace(std::move(*c));
  }
  void TearDown() override { finish(); }

  void start() {
    control_ = std::thread([this] {
      std::array<std::uint8_t, 1500> buffer{};
      while (!stop_) {
        auto got = socket_.recv_from(buffer, 20ms);
        if (!got) continue;
        if (auto answer = parse_stun_response(std::span(buffer).first(got->size))) {
          if (!stun_producer_.push(StunAnswer{answer->mapped, answer->transaction})) parker_.unpark();
        }
      }
    });
    // Unlike SignalScripted, no clock or worker is given here; the candidate list puts the public
    // address first, then a fixed local address on the given port.
    signal_ = std::thread([this] {
      SignalContext io;
      io.stop = &stop_;
      io.socket = &socket_;
      io.stun_answers = &stun_consumer_;
      io.joins = &join_producer_;
      io.cancel = &cancel_;
      io.park_until = [this](std::uint64_t deadline) { parker_.park_until(deadline); };
      // Guarded because the test thread reads links_ while the signal thread appends.
      io.record_direct_link = [this](const Invite& invite) {
        std::lock_guard lock(mutex_);
        links_.push_back(invite);
      };
      io.candidates = [](std::uint16_t port, const std::optional<SocketAddr>& public_address) {
        CandidateList list;
        if (public_address) insert_candidate(list, {*public_address, CandidateKind::Public});
        insert_candidate(list, {SocketAddr::v4(IpAddr::v4(10, 1, 2, 3), port), CandidateKind::Local});
        return list;
      };
      // Written by the signal thread; the tests read it only after finish has joined that thread.
      result_ = run_signal(keys_, io);
    });
  }
  // What the service holds now for the room.
  int held_polls() {
    // Returns how many polls the service holds for this room, or -1 on any failure or non-200
    // answer.
    auto answer = client_->request(HttpMethod::Get, "/_held/" + room_hex(), std::nullopt, 5s, new_cancel_handle());
    if (!answer || answer->status != 200) return -1;
    return std::stoi(std::string(answer->body.begin(), answer->body.end()));
  }
  bool wait_until(const std::function<bool()>& done) {
    // Up to 1000 tries 10 ms apart, about ten seconds, with one last check after.
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  std::string room_hex() const {
    const auto chars = room_id_hex_chars(keys_);
    return std::string(chars.begin(), chars.end());
  }
  void finish() {
    // Order matters: the flag ends the loops, the cancel aborts a held HTTP request, and the
    // unpark wakes a parked wait; the signal thread is joined before the control thread, which
    // leaves within one 20 ms receive. A second call, as from TearDown, finds nothing joinable.
    stop_ = 1;
    cancel_.cancel();
    parker_.unpark();
    if (signal_.joinable()) signal_.join();
    if (control_.joinable()) control_.join();
  }

  test::LogCapture log_;
  // The drip test switches to seed 8 so the two tests never share a room at the service.
  RoomKeys keys_ = test_keys(7);
  UdpSocket socket_;
  std::uint16_t port_ = 0;
  std::optional<HttpConnection> client_;
  std::atomic<std::uint8_t> stop_{0};
  CancelHandle cancel_;
  RealParker parker_;
  // The references below bind to the pair's members, so they must stay declared after the pairs
  // they refer to.
  std::pair<RingProducer<StunAnswer>, RingConsumer<StunAnswer>> stun_ring_ = ring_pair<StunAnswer>(16);
  RingProducer<StunAnswer>& stun_producer_ = stun_ring_.first;
  RingConsumer<StunAnswer>& stun_consumer_ = stun_ring_.second;
  std::pair<RingProducer<WorkerJoin>, RingConsumer<WorkerJoin>> join_ring_ = ring_pair<WorkerJoin>(JOIN_RING_SIZE);
  RingProducer<WorkerJoin>& join_producer_ = join_ring_.first;
  RingConsumer<WorkerJoin>& join_consumer_ = join_ring_.second;
  std::thread control_;
  std::thread signal_;
  std::expected<void, SignalError> result_;
  std::mutex mutex_;
  std::vector<Invite> links_;
};

TEST_F(SignalLoopback, OffersTheRoomQueuesAJoinAndClosesTheRoomAtStop) {
  start();
  // One held poll means the offer was posted and the host is waiting on it.
  ASSERT_TRUE(wait_until([this] { return held_polls() == 1; })) << "the host never posted its offer";
  const auto self = SocketAddr::v4(IpAddr::v4_loopback(), port_);
  // On loopback the STUN server reports the socket's own address, so the public address is self.
  EXPECT_EQ(log_.count(LogLevel::Info, fmt::format("public address {}", self)), 1u);
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(links_.size(), 1u);
    EXPECT_EQ(links_[0].direct, self);
    EXPECT_EQ(links_[0].token, keys_.token);
  }
  EXPECT_EQ(log_.count(LogLevel::Info, fmt::format("signaling through {}, 1 STUN servers, UDP port {}", test::NetServers::get().rendezvous_url(), port_)), 1u);

  // A viewer joins: it gets the host's offer, and the host's control thread gets the join.
  auto joined = post_join(*client_, room_hex(), viewer_join(keys_, 0xABCDEF, 3), new_cancel_handle());
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->kind, JoinAnswer::Kind::Offer);
  const auto offer = open_envelope(keys_.signal_key, joined->offer);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->role, EnvelopeRole::HostOffer);
  ASSERT_GE(offer->list.count, 1);
  // Public address first, as the candidates callback built it.
  EXPECT_EQ(offer->list.entries[0].address, self);  // the public address first
  std::optional<WorkerJoin> join;
  ASSERT_TRUE(wait_until([&] { return (join = join_consumer_.pop()).has_value(); }));
  EXPECT_EQ(join->viewer_id, 0xABCDEFu);
  // Join candidates arrive as IPv6-mapped addresses; only three were sent, so the fourth slot is
  // empty.
  EXPECT_EQ(join->candidates[0], (SocketAddr{IpAddr::v4(192, 168, 1, 1).to_v6_mapped(), 40000, 0}));
  EXPECT_FALSE(join->candidates[3]);
  EXPECT_EQ(log_.count(LogLevel::Info, "viewer app 0.1.0 joining through the Worker from 3 addresses"), 1u);
  // The answer ended that poll; the next one is held again.
  ASSERT_TRUE(wait_until([this] { return held_polls() == 1; }));

  // Stopping ends the held poll at once and deletes the room.
  finish();
  // Safe to read now: finish has joined the signal thread.
  ASSERT_TRUE(result_);
  EXPECT_EQ(log_.count(LogLevel::Info, "closed the room at the Worker"), 1u);
  // After the room's DELETE, a join finds no room.
  auto after = post_join(*client_, room_hex(), viewer_join(keys_, 1), new_cancel_handle());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, JoinAnswer::Kind::RoomNotOpen);
  // Neither the token nor a full link was logged.
  const std::string token_hex = hex(keys_.token.bytes);
  for (const auto& line : log_.lines()) EXPECT_EQ(line.text.find(token_hex), std::string::npos) << line.text;

  // What the service received: the offer posted under the 32-hex room id, posted again after
  // the answer, one DELETE, and never the token in any form.
  const std::string room = room_hex();
  EXPECT_TRUE(std::regex_match(room, std::regex("[0-9a-f]{32}"))) << room;
  auto seen_answer = client_->request(HttpMethod::Get, "/_seen", std::nullopt, 5s, new_cancel_handle());
  ASSERT_TRUE(seen_answer && seen_answer->status == 200);
  const std::string seen(seen_answer->body.begin(), seen_answer->body.end());
  auto occurrences = [&](const std::string& part) {
    std::size_t n = 0;
    // The search resumes one past each match, so overlapping matches are counted too.
    for (auto at = seen.find(part); at != std::string::npos; at = seen.find(part, at + 1)) ++n;
    return n;
  };
  // At least two offers: the first, and the one posted again after the join's answer ended its
  // poll.
  EXPECT_GE(occurrences("POST /api/host/" + room + " HTTP/1.1\r\n"), 2u);
  EXPECT_EQ(occurrences("DELETE /api/host/" + room + " HTTP/1.1\r\n"), 1u);
  std::string token_upper = token_hex;
  for (char& c : token_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string token_raw(keys_.token.bytes.begin(), keys_.token.bytes.end());
  // The token must appear neither as lowercase hex, uppercase hex nor raw bytes.
  for (const std::string& form : {token_hex, token_upper, token_raw}) EXPECT_EQ(occurrences(form), 0u);
}

// A service that sends the room's DELETE answer one byte every 0.5 s: the stop still ends
// within the DELETE's limit, the room's closing only logged as failed.
TEST_F(SignalLoopback, AStopEndsADrippingDeleteAtItsLimit) {
  keys_ = test_keys(8);  // a room of its own
  start();
  ASSERT_TRUE(wait_until([this] { return held_polls() == 1; })) << "the host never posted its offer";
  const std::vector<std::uint8_t> body{'b', 'o', 'd', 'y'}, off{'o', 'f', 'f'};
  // Turns dripping on for this room at the fake service.
  auto drip = client_->request(HttpMethod::Post, "/_drip/" + room_hex(), body, 5s, new_cancel_handle());
  ASSERT_TRUE(drip && drip->status == 200);

  // The second callable posts "off" to end the drip; per the failure message, it is the hang
  // guard's way out if finish does not return by itself.
  const bool ended = test::returns_by_itself([this] { finish(); }, [&] {
    (void)client_->request(HttpMethod::Post, "/_drip/" + room_hex(), off, 5s, new_cancel_handle());
  });
  EXPECT_TRUE(ended) << "the stop waited for the dripping DELETE until the hang guard ended the drip";
  // The room the host could not close is closed here, so that a later run starts afresh.
  (void)client_->request(HttpMethod::Post, "/_drip/" + room_hex(), off, 5s, new_cancel_handle());
  (void)client_->request(HttpMethod::Delete, "/api/host/" + room_hex(), std::nullopt, 5s, new_cancel_handle());
  ASSERT_TRUE(result_);
  // The failed close is logged once, and neither success message appears.
  EXPECT_EQ(log_.count(LogLevel::Info, "closing the room: "), 1u);
  EXPECT_EQ(log_.count(LogLevel::Info, "closing the room: the Worker answered"), 0u);
  EXPECT_EQ(log_.count(LogLevel::Info, "closed the room at the Worker"), 0u);
}

// The loop on a fake clock, against a scripted Worker.
class ScriptedWorker final : public HttpClient {
 public:
  struct Reply {
    std::optional<std::uint16_t> status;  // none: a network error
    std::vector<std::uint8_t> body;
  };
  ScriptedWorker(test::FakeClock& clock, std::atomic<std::uint8_t>& stop) : clock_(clock), stop_(stop) {}
  const BaseUrl& url() const override { return url_; }
  // A request on an already-cancelled handle is neither recorded nor answered; the first request
  // of the cancel_during method is recorded and then cancels the handle, so later ones stop at
  // that first check. GET returns the STUN list, DELETE 204, and POST is a long poll.
  IoResult<HttpResponse> request(HttpMethod method, std::string_view path, std::optional<std::span<const std::uint8_t>>,
                                 std::chrono::milliseconds, const CancelHandle& cancel) override {
    // As the real client: nothing goes out after a cancel.
    if (cancel.cancelled()) return std::unexpected(cancelled_error());
    requests.push_back({method, std::string(path)});
    if (cancel_during == method) {
      cancel.cancel();
      return std::unexpected(cancelled_error());
    }
    if (method == HttpMethod::Get) return HttpResponse{200, stun_list};
    if (method == HttpMethod::Delete) return HttpResponse{204, {}};
    // Each long poll advances the fake clock by poll_us, the only way time moves besides parks.
    clock_.advance_us(poll_us);
    if (polls.empty()) {
      stop_ = 1;
      return HttpResponse{200, {}};
    }
    Reply reply = std::move(polls.front());
    polls.pop_front();
    // Stop is raised as the last scripted reply is handed out, so that reply is still processed
    // before the loop sees the flag; with nothing queued, an empty 200 and stop.
    if (polls.empty()) stop_ = 1;
    // A missing status becomes the network error that the tests expect logged as "the Worker:
    // connection refused".
    if (!reply.status) return std::unexpected(IoError::other("connection refused"));
    return HttpResponse{*reply.status, std::move(reply.body)};
  }

  std::deque<Reply> polls;
  std::vector<std::pair<HttpMethod, std::string>> requests;
  std::vector<std::uint8_t> stun_list;  // empty: no STUN servers
  std::uint64_t poll_us = 1'000'000;     // how long each long poll takes
  std::optional<HttpMethod> cancel_during;  // the share stops while the first such request runs

 private:
  BaseUrl url_{false, "127.0.0.1", 9};
  test::FakeClock& clock_;
  std::atomic<std::uint8_t>& stop_;
};

// Each record is a two-byte little-endian length, then the blob; a 300-byte blob gets 0x2C, 0x01.
// Lengths above 65535 lose their high bits.
std::vector<std::uint8_t> records(const std::vector<std::vector<std::uint8_t>>& blobs) {
  std::vector<std::uint8_t> body;
  for (const auto& b : blobs) {
    body.push_back(static_cast<std::uint8_t>(b.size() & 0xFF));
    body.push_back(static_cast<std::uint8_t>(b.size() >> 8));
    body.insert(body.end(), b.begin(), b.end());
  }
  return body;
}

class SignalScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the host socket is real; the Worker is scripted, and STUN goes nowhere unless a test
    // lists servers.
    auto socket = bind_udp(SocketAddr::v4(IpAddr::v4_loopback(), 0), 64 * 1024, 64 * 1024);
    ASSERT_TRUE(socket);
    socket_ = std::move(*socket);
  }
  std::expected<void, SignalError> run() {
    SignalContext io;
    io.stop = &stop_;
    io.clock = &clock_;
    io.worker = &worker_;
    io.socket = &socket_;
    io.stun_answers = &stun_ring_.second;
    io.joins = &join_ring_.first;
    io.cancel = &cancel_;
    // Records each wait as its length from now, optionally cancels as a stop during the wait, then
    // jumps the fake clock to the deadline so no real time passes.
    io.park_until = [this](std::uint64_t deadline) {
      parks_.push_back(deadline - clock_.now_us());
      if (cancel_when_parked_) cancel_.cancel();
      clock_.sleep_until_us(deadline);
    };
    io.candidates = [](std::uint16_t, const std::optional<SocketAddr>&) { return CandidateList{}; };
    return run_signal(keys_, io);
  }
  std::size_t posts() const {
    std::size_t n = 0;
    // Counts the long polls, POST being the only method used for them.
    for (const auto& [method, path] : worker_.requests) n += method == HttpMethod::Post;
    return n;
  }

  test::LogCapture log_;
  test::FakeClock clock_;
  std::atomic<std::uint8_t> stop_{0};
  ScriptedWorker worker_{clock_, stop_};
  UdpSocket socket_;
  CancelHandle cancel_;
  RoomKeys keys_ = test_keys(3);
  std::pair<RingProducer<StunAnswer>, RingConsumer<StunAnswer>> stun_ring_ = ring_pair<StunAnswer>(16);
  std::pair<RingProducer<WorkerJoin>, RingConsumer<WorkerJoin>> join_ring_ = ring_pair<WorkerJoin>(JOIN_RING_SIZE);
  std::vector<std::uint64_t> parks_;
  bool cancel_when_parked_ = false;  // the share stops while the thread waits
};

TEST_F(SignalScripted, EmptyAnswersRepostAtOnceAndTheRoomIsDeleted) {
  // Three empty answers: each is reposted at once, and the third raises stop.
  worker_.polls = {{200, {}}, {200, {}}, {200, {}}};
  ASSERT_TRUE(run());
  EXPECT_EQ(posts(), 3u);
  const auto chars = room_id_hex_chars(keys_);
  const std::string room(chars.begin(), chars.end());
  for (const auto& [method, path] : worker_.requests) {
    // Every request except the STUN list's fetch goes to the room's path.
    if (method != HttpMethod::Get) {
      EXPECT_EQ(path, "/api/host/" + room);
    }
  }
  EXPECT_EQ(worker_.requests.back().first, HttpMethod::Delete);
  EXPECT_FALSE(join_ring_.second.pop());
  // Only the STUN wait parked: no pause between polls.
  for (auto p : parks_) EXPECT_LE(p, STUN_WAIT_US);
}

// Behind two skipped records (40 bytes of filler and an envelope with the host's role) come
// seventeen joins and a header claiming 200 bytes with none following; the ring takes 100 through
// 115, and the join with id 116 is dropped with one warning.
TEST_F(SignalScripted, SeventeenJoinsQueueSixteen) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (std::uint64_t i = 0; i < 17; ++i) blobs.push_back(viewer_join(keys_, 100 + i));
  auto body = records(blobs);
  // Followed by a record that runs past the end, and preceded by blobs to skip.
  std::vector<std::uint8_t> garbage(40, 0x55);
  auto other_role = *seal_envelope(keys_.signal_key, EnvelopeRole::HostOffer, AppVersion{}, viewer_list(5, 1));
  auto skipped = records({garbage, other_role});
  skipped.insert(skipped.end(), body.begin(), body.end());
  // 200, 0 is a little-endian length of 200 with no bytes behind it.
  skipped.push_back(200);
  skipped.push_back(0);
  worker_.polls = {{200, skipped}};
  ASSERT_TRUE(run());
  std::vector<std::uint64_t> ids;
  while (auto join = join_ring_.second.pop()) ids.push_back(join->viewer_id);
  ASSERT_EQ(ids.size(), 16u);
  EXPECT_EQ(ids.front(), 100u);
  EXPECT_EQ(ids.back(), 115u);
  EXPECT_EQ(log_.count(LogLevel::Warn, "too many joins at once; one waits for its retry"), 1u);
  EXPECT_EQ(log_.count(LogLevel::Info, "a join blob did not open: "), 1u);
}

// Ten 503 answers, then ten network errors; each kind spans 60 s, and each warning repeats only
// after 30 s.
TEST_F(SignalScripted, WorkerTroubleIsWarnedAtMostEveryThirtySecondsWithFiveSecondPauses) {
  // Each failed poll takes 1 s and pauses 5 s: 20 failures span 120 s.
  for (int i = 0; i < 10; ++i) worker_.polls.push_back({503, {}});
  for (int i = 0; i < 10; ++i) worker_.polls.push_back({std::nullopt, {}});
  ASSERT_TRUE(run());
  EXPECT_EQ(log_.count(LogLevel::Warn, "the Worker answered 503"), 2u);  // at 0 s and 30 s... of 60 s
  EXPECT_EQ(log_.count(LogLevel::Warn, "the Worker: connection refused"), 2u);
  std::size_t pauses = 0;
  // Every failure pauses WORKER_RETRY_US, the last one included even though stop was raised with
  // it.
  for (auto p : parks_) pauses += p == WORKER_RETRY_US;
  EXPECT_EQ(pauses, 20u);
}

// A room exists from the first offer the host posted; a share that stops before then has
// none to close, and one that stops during a poll closes it without a pause.
TEST_F(SignalScripted, AStopClosesTheRoomOnlyOnceAnOfferWentOut) {
  // A STUN server that never answers: the first turn's STUN round waits for it.
  auto silent = bind_udp(SocketAddr::v4(IpAddr::v4_loopback(), 0), 64 * 1024, 64 * 1024);
  ASSERT_TRUE(silent);
  const std::string silent_list = fmt::format("127.0.0.1:{}\n", silent->local_addr()->port);
  const struct Case {
    const char* name;
    bool cancelled_before;
    std::optional<HttpMethod> cancel_during;
    bool cancel_in_stun_round;
    std::size_t posts;
    std::size_t deletes;
  } cases[] = {
      {"before the thread started", true, std::nullopt, false, 0, 0},
      {"during the STUN list's fetch", false, HttpMethod::Get, false, 0, 0},
      {"during the first turn's STUN round", false, std::nullopt, true, 0, 0},
      {"during the first long poll", false, HttpMethod::Post, false, 1, 1},
  };
  // The fixture is shared across cases, so each resets requests, replies, parks and the cancel
  // handle, which the previous case left cancelled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker_.requests.clear();
    worker_.polls = {{200, {}}};
    worker_.cancel_during = c.cancel_during;
    worker_.stun_list.clear();
    if (c.cancel_in_stun_round) worker_.stun_list.assign(silent_list.begin(), silent_list.end());
    cancel_when_parked_ = c.cancel_in_stun_round;
    cancel_ = new_cancel_handle();
    if (c.cancelled_before) cancel_.cancel();
    parks_.clear();
    // The log accumulates across cases, so closings are counted from this mark.
    const std::size_t closed_before = log_.count(LogLevel::Info, "closed the room at the Worker");
    ASSERT_TRUE(run());
    std::size_t deletes = 0;
    for (const auto& [method, path] : worker_.requests) deletes += method == HttpMethod::Delete;
    EXPECT_EQ(posts(), c.posts);
    EXPECT_EQ(deletes, c.deletes);
    EXPECT_EQ(log_.count(LogLevel::Info, "closed the room at the Worker") - closed_before, c.deletes);
    // No pause after a stop: the only wait is the STUN round's own.
    EXPECT_EQ(parks_.size(), c.cancel_in_stun_round ? 1u : 0u);
  }
}

// STUN rounds against two loopback STUN servers whose answers the test chooses per round; the
// park stands in for the control thread, forwarding what the servers "answer".
TEST_F(SignalScripted, StunRoundsLogAndRecordThePublicAddressOnlyWhenItChanges) {
  std::array<UdpSocket, 2> servers;
  std::string list;
  for (auto& server : servers) {
    auto bound = bind_udp(SocketAddr::v4(IpAddr::v4_loopback(), 0), 64 * 1024, 64 * 1024);
    ASSERT_TRUE(bound);
    server = std::move(*bound);
    // The STUN list is one host:port per line.
    list += fmt::format("127.0.0.1:{}\n", server.local_addr()->port);
  }
  worker_.stun_list.assign(list.begin(), list.end());
  worker_.poll_us = 10'000'000;  // a round every third poll
  const IpAddr a = IpAddr::v4(203, 0, 113, 5), b = IpAddr::v4(203, 0, 113, 9);
  // Per round, what each server reports (none: no answer).
  const std::vector<std::array<std::optional<SocketAddr>, 2>> rounds = {
      {SocketAddr::v4(a, 1000), SocketAddr::v4(a, 1001)},  // symmetric NAT
      {SocketAddr::v4(a, 1000), SocketAddr::v4(a, 1000)},  // unchanged
      {SocketAddr::v4(b, 1000), std::nullopt},             // a new address
      {std::nullopt, std::nullopt},                         // lost
      {std::nullopt, std::nullopt},                         // still lost
  };
  std::size_t round = 0;
  for (int i = 0; i < 15; ++i) worker_.polls.push_back({200, {}});
  std::vector<std::optional<SocketAddr>> offered;
  std::vector<Invite> links;

  SignalContext io;
  io.stop = &stop_;
  io.clock = &clock_;
  io.worker = &worker_;
  io.socket = &socket_;
  io.stun_answers = &stun_ring_.second;
  io.joins = &join_ring_.first;
  io.cancel = &cancel_;
  // Stands in for the control thread: it reads each server's request, takes the transaction id
  // from bytes 8 to 19 of the 20-byte STUN header and pushes the scripted answer. If any request
  // came, a round happened and the clock stays put; otherwise it is a plain wait and the clock
  // jumps to its deadline.
  io.park_until = [&](std::uint64_t deadline) {
    bool any = false;
    for (std::size_t s = 0; s < servers.size(); ++s) {
      std::array<std::uint8_t, 64> request{};
      auto got = servers[s].recv_from(request, 200ms);
      if (!got || got->size < 20) continue;
      any = true;
      StunTransactionId id{};
      std::copy_n(request.begin() + 8, 12, id.begin());
      if (round < rounds.size() && rounds[round][s]) stun_ring_.first.push(StunAnswer{*rounds[round][s], id});
    }
    if (any) {
      ++round;
      return;  // unparked by the answers
    }
    clock_.sleep_until_us(deadline);
  };
  io.record_direct_link = [&](const Invite& invite) { links.push_back(invite); };
  io.candidates = [&](std::uint16_t, const std::optional<SocketAddr>& public_address) {
    offered.push_back(public_address);
    return CandidateList{};
  };
  ASSERT_TRUE(run_signal(keys_, io));
  // Fifteen polls of 10 s with a round every third poll give rounds at polls 0, 3, 6, 9 and 12.
  ASSERT_EQ(round, 5u);

  const std::uint16_t local_port = socket_.local_addr()->port;
  EXPECT_EQ(log_.count(LogLevel::Warn, "STUN servers saw different ports (203.0.113.5:1000, 203.0.113.5:1001)"), 1u);
  // Rounds 0 and 1 report the same first-server address, so it is logged once.
  EXPECT_EQ(log_.count(LogLevel::Info, "public address 203.0.113.5:1000"), 1u);
  EXPECT_EQ(log_.count(LogLevel::Info, "public address 203.0.113.9:1000"), 1u);
  // Rounds 3 and 4 both lost the address, but only the change is warned.
  EXPECT_EQ(log_.count(LogLevel::Warn, "no STUN answer; offering local addresses only"), 1u);
  // Links are recorded only when the address changes, rounds 0 and 2, and use the public IP with
  // the local socket's port, not the mapped one.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].direct, SocketAddr::v4(a, local_port));
  EXPECT_EQ(links[1].direct, SocketAddr::v4(b, local_port));
  ASSERT_EQ(offered.size(), 15u);
  EXPECT_EQ(offered[0], SocketAddr::v4(a, 1000));  // the first answer is offered
  // Poll 6 runs round 2, the new address; poll 9 runs round 3, with none.
  EXPECT_EQ(offered[6], SocketAddr::v4(b, 1000));
  EXPECT_EQ(offered[9], std::nullopt);
}

// With no STUN servers listed, the first round has nothing to lose, so no warning.
TEST_F(SignalScripted, FirstRoundWithoutAnswersSaysNothing) {
  worker_.polls = {{200, {}}};
  ASSERT_TRUE(run());
  EXPECT_EQ(log_.count(LogLevel::Warn, "no STUN answer"), 0u);
}

// A whole share without --bind: its own signal thread offers the room at the loopback service,
// a viewer's join posted there reaches the control thread, which punches towards the viewer's
// address; at the end the room is closed.
TEST(SignalShare, AJoinThroughTheServiceReachesTheShareWhichPunchesTheViewer) {
  GLW_REQUIRE_SERVER("rendezvous_port");
  GLW_REQUIRE_SERVER("stun_port");
  test::set_env("GLW_SIGNAL", test::NetServers::get().rendezvous_url());
  test::LogCapture log;
  // The real signal thread, with HTTP and audio off and a capture that only waits for the stop.
  HostSeams seams = default_host_seams();  // the real signal thread
  seams.http = {};
  seams.audio_capture = {};
  seams.invite_ipv4 = [] { return std::optional<IpAddr>(); };
  seams.console = [](std::string_view) {};
  seams.capture_encode = [](CaptureEncodeIo io) -> HostResult {
    while (!io.shared->stopping()) std::this_thread::sleep_for(5ms);
    return {};
  };
  HostOptions options;
  // Port 0 is the case without --bind, which makes the invite a room link rather than a direct
  // one.
  options.port = 0;
  options.audio = false;
  test::RunningShare share(options, seams);
  const std::optional<Invite> invite = share.wait_invite();
  ASSERT_TRUE(invite);
  ASSERT_FALSE(invite->direct) << "a room link";
  const RoomKeys keys = derive_room_keys(invite->token);
  const auto chars = room_id_hex_chars(keys);
  const std::string room(chars.begin(), chars.end());
  auto client = connect_http(test::NetServers::get().rendezvous_url());
  ASSERT_TRUE(client);
  auto held = [&] {
    auto answer = client->request(HttpMethod::Get, "/_held/" + room, std::nullopt, 5s, new_cancel_handle());
    return answer && answer->status == 200 ? std::stoi(std::string(answer->body.begin(), answer->body.end())) : -1;
  };
  bool offered = false;
  for (int i = 0; i < 1000 && !(offered = held() == 1); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(offered) << "the share never posted its offer";

  // The viewer's own instance id is the join's sender id, so the share's Punch can be matched to
  // it.
  test::UdpPeer viewer(invite->token, 0x5EED, SocketAddr::v4(IpAddr::v4_loopback(), share.state->bound_port()));
  CandidateList list;
  list.sender_id = viewer.wire().instance_id();
  insert_candidate(list, {viewer.address(), CandidateKind::Local});
  const auto sealed = seal_envelope(keys.signal_key, EnvelopeRole::ViewerJoin, AppVersion{0, 1, 0}, list);
  ASSERT_TRUE(sealed);
  auto joined = post_join(*client, room, *sealed, new_cancel_handle());
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->kind, JoinAnswer::Kind::Offer);
  // Success is a Punch on selector 1 arriving at the viewer's socket, sent by the share's control
  // thread.
  EXPECT_TRUE(viewer.wait_for([](const std::vector<test::Arrival>& all) {
    for (const auto& a : all)
      if (a.opened && a.opened->message && std::holds_alternative<Punch>(*a.opened->message)) return a.opened->header.selector == 1;
    return false;
  })) << "no Punch from the share's control thread";

  // Ending the share closes the room, so the same join now finds none.
  EXPECT_TRUE(share.end());
  EXPECT_EQ(log.count(LogLevel::Info, "closed the room at the Worker"), 1u);
  auto after = post_join(*client, room, *sealed, new_cancel_handle());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->kind, JoinAnswer::Kind::RoomNotOpen);
}

}  // namespace
}  // namespace glw
