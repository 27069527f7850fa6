// Whole shares on loopback: run_host with the scripted picture source, a fake clock, and viewers
// that hold the token and speak only the wire format.
#include <gtest/gtest.h>

#include <map>
#include <condition_variable>
#include <set>
#include <sstream>

#include "fakes.hpp"
#include "host/run_host.hpp"
#include "proto/token_text.hpp"
#include "running_share.hpp"
#include "scripted_source.hpp"
#include "support/blocking_fifo.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "udp_peer.hpp"

namespace glw {
namespace {

using test::Arrival;
using test::Bytes;
using test::FakeClock;
using test::ScriptedSource;
using test::UdpPeer;

constexpr std::uint64_t SEC = 1'000'000;

// The TCP port of the landing page is the UDP socket's.
std::uint16_t host_bound_port(const HttpIo& io) { return io.shared->state->bound_port(); }

#ifndef _WIN32
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}
#endif

// The real seams without the side threads: they would reach the system's sound server and
// the rendezvous service. Tests that want a side thread put in their own.
HostSeams hermetic_seams() {
  HostSeams seams = default_host_seams();
  seams.audio_capture = {};
  seams.http = {};
  seams.signal = {};
  return seams;
}

class HostRun {
 public:
  explicit HostRun(HostOptions options, std::function<void(HostSeams&)> adjust = {}) {
    seams_ = hermetic_seams();
    seams_.clock = &clock;
    seams_.invite_ipv4 = [] { return std::optional<IpAddr>(); };
    seams_.capture_encode = [this](CaptureEncodeIo io) { return source.run(std::move(io)); };
    seams_.console = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      console_.emplace_back(line);
    };
    if (adjust) adjust(seams_);
    thread_ = std::thread([this, options] { result_ = run_host(options, stop, state, seams_); });
  }
  ~HostRun() { finish(); }

  HostResult finish() {
    stop.store(1);
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  Invite invite() {
    for (int i = 0; i < 2000; ++i) {
      if (auto invite = state->copy_current_invite()) return *invite;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no invite";
    return {};
  }
  std::vector<std::string> console() {
    std::lock_guard lock(mutex_);
    return console_;
  }

  FakeClock clock{test::HOST_CLOCK_START_US};
  ScriptedSource source;
  std::atomic<std::uint8_t> stop{0};
  std::shared_ptr<HostState> state = std::make_shared<HostState>();

 private:
  HostSeams seams_;
  std::mutex mutex_;
  std::vector<std::string> console_;
  HostResult result_;
  std::thread thread_;
};

Ping ping_of(std::uint8_t epoch = 1) {
  Ping p;
  p.epoch = epoch;
  p.send_time = 7;
  return p;
}

// Joins and activates: Hello, the Config that accepts it, then a Ping and its Pong. Like a real
// viewer it repeats its Hello every 250 ms: a Hello that comes before the capture has described
// the picture is admitted without a Config.
Config join(UdpPeer& peer, std::uint32_t join_id) {
  const std::size_t from = peer.count();
  std::optional<Config> config;
  for (int attempt = 0; attempt < 80 && !config; ++attempt) {
    peer.send(test::good_hello(peer.wire().token(), join_id));
    config = peer.wait_sealed<Config>(from, std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(config.has_value()) << "no Config";
  const std::size_t before_pong = peer.count();
  peer.send(ping_of());
  EXPECT_TRUE(peer.wait_sealed<Pong>(before_pong).has_value()) << "no Pong";
  return config.value_or(Config{});
}

bool has_frame(const std::vector<Arrival>& all, std::uint32_t n) {
  return UdpPeer::rebuild(all, n, true).has_value();
}

void expect_frame(UdpPeer& peer, const test::Emitted& frame) {
  SCOPED_TRACE(::testing::Message() << "frame " << frame.number << " of " << frame.size << " bytes");
  ASSERT_TRUE(peer.wait_for([&](const auto& all) { return has_frame(all, frame.number); }));
  std::size_t rebuilt = 0;
  const auto bytes = UdpPeer::rebuild(peer.arrivals(), frame.number, true, &rebuilt);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, test::frame_bytes(frame.number, frame.size));
  if (data_shard_count(static_cast<std::uint32_t>(frame.size)) <= 254) {
    EXPECT_EQ(rebuilt, 1u);  // parity repaired the lost share
  }
  bool keyframe = false;
  for (const auto& a : peer.arrivals())
    if (a.opened && a.opened->video && a.opened->video->frame == frame.number) {
      keyframe = a.opened->video->keyframe();
      EXPECT_EQ(a.raw.size(), a.opened->inner.size() + SEALED_HOST_HEADER + SEAL_TAG_SIZE);
      EXPECT_LE(a.raw.size(), MAX_SEALED_DATAGRAM);
    }
  EXPECT_EQ(keyframe, frame.keyframe);
}

// The sealed bytes as text: GCC 12 at -O3 warns falsely about ordering byte vectors.
std::set<std::string> sealed_video_of(const std::vector<Arrival>& all, std::uint32_t n) {
  std::set<std::string> out;
  for (const auto& a : all)
    if (a.opened && a.opened->video && a.opened->video->frame == n) out.emplace(a.raw.begin(), a.raw.end());
  return out;
}

TEST(HostShare, EightViewersOnLoopback) {
  HostRun host(test::loopback_share_options());
  const Invite invite = host.invite();
  ASSERT_TRUE(invite.direct);
  const SocketAddr address = *invite.direct;
  EXPECT_EQ(address.ip, IpAddr::v4_loopback());
  EXPECT_EQ(host.state->bound_port(), address.port);
  // The console shows the whole link; the log gets it without the token.
  EXPECT_EQ(host.console(), std::vector<std::string>{"invite link: " + format_invite(invite)});
  EXPECT_EQ(redacted_invite(invite).find(token_to_hex(invite.token)), std::string::npos);

  std::vector<std::unique_ptr<UdpPeer>> peers;
  peers.push_back(std::make_unique<UdpPeer>(invite.token, 1, address));
  UdpPeer& first = *peers[0];
  const Config config = join(first, 100);
  EXPECT_EQ(std::tuple(config.codec, config.chroma, config.bit_depth), std::tuple(2, 1, 8));
  EXPECT_EQ(config.report_interval_ms, 1000);
  EXPECT_EQ(config.max_frame_bytes, 2'097'152u);
  EXPECT_EQ(std::tuple(config.width, config.height), std::tuple(1280, 720));
  EXPECT_EQ(config.epoch, 1);

  // Frames of many sizes, each rebuilt bit for bit with its first share lost.
  for (std::size_t size : {100, 1176, 1177, 60'000, 254 * 1176, 1'000'000}) expect_frame(first, host.source.emit(size));

  // A recovery request is answered by an IDR: the next frame is a keyframe.
  auto shared = host.source.shared();
  RecoveryRequest request;
  request.epoch = 1;
  request.newest_frame = 6;
  request.last_delivered = 5;
  request.reason = 1;
  const Bytes asked = first.send(request);
  ASSERT_TRUE(first.wait_for([&](const auto&) { return shared->idr_request.load(); }));
  const auto idr = host.source.emit(5000);
  EXPECT_TRUE(idr.keyframe);
  expect_frame(first, idr);

  // A replayed request and a forged one are never acted on.
  host.clock.advance_us(2 * SEC);  // past any IDR in flight
  first.send_raw(asked);
  Bytes forged = first.wire().sealed(request);
  forged[forged.size() - 3] ^= 0x10;
  std::size_t from = first.count();
  first.send_raw(forged);
  ASSERT_TRUE(first.wait_for([&](const auto& all) {
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].plain && std::holds_alternative<Reject>(*all[i].plain)) return true;
    return false;
  }));
  const Reject does_not_open = std::get<Reject>(*first.arrivals().back().plain);
  EXPECT_EQ(does_not_open.reason, REJECT_DOES_NOT_OPEN);
  from = first.count();
  first.send(ping_of());
  ASSERT_TRUE(first.wait_sealed<Pong>(from));  // everything before it has been handled
  EXPECT_FALSE(shared->idr_request.load());
  EXPECT_FALSE(host.source.emit(3000).keyframe);

  // Seven more viewers; all eight rebuild the same frame from the same sealed bytes.
  for (std::uint64_t i = 2; i <= 8; ++i) {
    peers.push_back(std::make_unique<UdpPeer>(invite.token, i, address));
    join(*peers.back(), static_cast<std::uint32_t>(100 + i));
  }
  for (std::size_t size : {120'000, 5000}) {
    const auto frame = host.source.emit(size);
    for (auto& p : peers) expect_frame(*p, frame);
    const auto sealed = sealed_video_of(first.arrivals(), frame.number);
    for (auto& p : peers) EXPECT_EQ(sealed_video_of(p->arrivals(), frame.number), sealed);
  }

  // The sender stamped its two columns of a frame's trace slot (it has sent later frames since).
  const auto& slot = shared->trace->slot(idr.number % TRACE_SLOTS);
  EXPECT_EQ(slot.tag.load(), idr.number + 1);
  EXPECT_NE(slot.values[static_cast<std::size_t>(HostTrace::SendFirst)].load(), 0u);
  EXPECT_NE(slot.values[static_cast<std::size_t>(HostTrace::SendLast)].load(), 0u);

  // A ninth is refused, sealed, with "full", detail 1 and a retry in 2 s.
  UdpPeer ninth(invite.token, 9, address);
  ninth.send(test::good_hello(invite.token, 109));
  const auto full = ninth.wait_sealed<Reject>();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->reason, REJECT_FULL);
  EXPECT_EQ(full->detail, UnsupportedDetail{1});
  EXPECT_EQ(full->retry_ms, 2000);

  // The last viewer goes silent; 5 s later it gets no more video, the others still do.
  auto keep_alive = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t before = peers[i]->count();
      peers[i]->send(ping_of());
      ASSERT_TRUE(peers[i]->wait_sealed<Pong>(before));
    }
  };
  host.clock.advance_us(3 * SEC);
  keep_alive(7);
  host.clock.advance_us(3 * SEC);
  // Once a Pong counts seven viewers, the sender has removed the silent one.
  bool seven = false;
  for (int attempt = 0; attempt < 100 && !seven; ++attempt) {
    const std::size_t before = first.count();
    first.send(ping_of());
    const auto pong = first.wait_sealed<Pong>(before);
    seven = pong && pong->viewer_count == 7;
  }
  ASSERT_TRUE(seven);
  keep_alive(7);
  const auto after = host.source.emit(8000);
  for (std::size_t i = 0; i < 7; ++i) expect_frame(*peers[i], after);
  for (const auto& a : peers[7]->arrivals())
    EXPECT_FALSE(a.opened && a.opened->video && a.opened->video->frame >= after.number);

  // The end: every remaining viewer gets BYE_ENDED twice; the silent one gets nothing.
  std::vector<std::size_t> marks;
  for (auto& p : peers) marks.push_back(p->count());
  EXPECT_TRUE(host.finish().has_value());
  EXPECT_EQ(host.clock.slept_us(), BYE_REPEAT_US);
  for (std::size_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(peers[i]->wait_for(
        [&](const auto& all) { return UdpPeer::sealed_messages<Bye>(all, marks[i]).size() >= 2; }));
    const auto byes = UdpPeer::sealed_messages<Bye>(peers[i]->arrivals(), marks[i]);
    EXPECT_EQ(byes.size(), 2u);
    for (const auto& bye : byes) EXPECT_EQ(bye, (Bye{BYE_ENDED, UnsupportedDetail{0}}));
  }
  EXPECT_TRUE(UdpPeer::sealed_messages<Bye>(peers[7]->arrivals(), marks[7]).empty());
}

#ifndef _WIN32
// An independent viewer (python3-cryptography and its own wire code) joins, and rebuilds frames
// from the host's sealed datagrams with its own erasure arithmetic. python3 is a Linux program:
// the Windows build leaves this test out.
TEST(HostShare, AnIndependentPythonViewerRebuildsTheFrames) {
  if (test::run_child("python3", {"-c", "import cryptography"}).exit_code != 0) GTEST_SKIP() << "no python3-cryptography";
  HostRun host(test::loopback_share_options());
  const Invite invite = host.invite();
  ASSERT_TRUE(invite.direct);
  std::atomic<bool> done{false};
  test::ChildResult child;
  std::thread viewer([&] {
    child = test::run_child("python3", {std::string(GLW_TEST_DATA_DIR) + "/python_viewer.py", "127.0.0.1",
                                        std::to_string(invite.direct->port), token_to_hex(invite.token), "3"});
    done = true;
  });
  const std::size_t sizes[] = {3000, 20000, 100000};
  std::map<std::uint32_t, test::Emitted> emitted;
  for (std::size_t i = 0; !done && i < 1000; ++i) {
    const auto frame = host.source.emit(sizes[i % 3]);
    emitted[frame.number] = frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a frame rate, not a wait for the host
  }
  viewer.join();
  ASSERT_EQ(child.exit_code, 0) << child.err;
  std::istringstream lines(child.out);
  std::string line;
  std::size_t frames = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "config") {
      unsigned codec, chroma, depth, epoch, width, height, cap, interval;
      in >> codec >> chroma >> depth >> epoch >> width >> height >> cap >> interval;
      EXPECT_EQ(std::tuple(codec, chroma, depth, epoch), std::tuple(2u, 1u, 8u, 1u));
      EXPECT_EQ(std::tuple(width, height, cap, interval), std::tuple(1280u, 720u, 2'097'152u, 1000u));
    } else if (what == "pong") {
      unsigned echoed, flags, fec, viewers;
      in >> echoed >> flags >> fec >> viewers;
      EXPECT_EQ(echoed, 0xC0FFEEu);
      EXPECT_EQ(fec, 20u);
      EXPECT_EQ(viewers, 1u);
    } else if (what == "frame") {
      std::uint32_t number = 0, keyframe = 0, rebuilt = 0;
      std::size_t length = 0;
      std::string hex;
      in >> number >> length >> keyframe >> rebuilt >> hex;
      ASSERT_TRUE(emitted.contains(number));
      EXPECT_EQ(length, emitted[number].size);
      EXPECT_EQ(keyframe == 1, emitted[number].keyframe);
      EXPECT_EQ(rebuilt, 1u);
      const auto expected = test::frame_bytes(number, length);
      EXPECT_EQ(hex, hex_of(expected)) << "frame " << number;
      ++frames;
    }
  }
  EXPECT_EQ(frames, 3u);
  EXPECT_TRUE(host.finish().has_value());
}
#endif

TEST(HostShare, ATakenPortGivesAnotherAndTheLinksNameIt) {
  auto taken = bind_dual_stack_udp(0, 65536, 65536);
  ASSERT_TRUE(taken.has_value());
  const std::uint16_t port = taken->local_addr().value().port;
  HostOptions options;
  options.port = port;
  options.audio = false;
  HostRun host(options, [](HostSeams& seams) { seams.invite_ipv4 = [] { return std::optional(IpAddr::v4(100, 64, 0, 9)); }; });
  const Invite invite = host.invite();
  EXPECT_FALSE(invite.direct);  // a room link
  const std::uint16_t bound = host.state->bound_port();
  EXPECT_NE(bound, port);
  EXPECT_NE(bound, 0);
  const auto links = host.state->copy_direct_links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(*links[0].direct, (SocketAddr{IpAddr::v4(100, 64, 0, 9), bound, 0}));
  EXPECT_EQ(links[0].token, invite.token);
  EXPECT_TRUE(host.finish().has_value());
}

TEST(HostShare, AStopAlreadyRaisedStillStartsAndEndsCleanly) {
  HostOptions options = test::loopback_share_options();
  options.bitrate_kbps = 0;  // automatic, like no --bitrate
  {
    std::atomic<std::uint8_t> stop{1};
    auto state = std::make_shared<HostState>();
    state->set_viewer_rows({ViewerRow{}});
    ScriptedSource source;
    FakeClock clock{test::HOST_CLOCK_START_US};
    HostSeams seams = hermetic_seams();
    seams.clock = &clock;
    seams.console = [](std::string_view) {};
    std::optional<std::uint32_t> bitrate = 1;
    seams.capture_encode = [&](CaptureEncodeIo io) {
      bitrate = io.bitrate_kbps;
      return source.run(std::move(io));
    };
    EXPECT_TRUE(run_host(options, stop, state, seams).has_value());
    EXPECT_EQ(bitrate, std::nullopt);
    EXPECT_TRUE(state->copy_viewer_rows().empty());  // reset at the start
    EXPECT_TRUE(state->copy_current_invite());       // kept after the end
  }
}

TEST(HostShare, TheFirstErrorInOrderCaptureControlSenderIsTheResult) {
  std::atomic<std::uint8_t> stop{0};
  ScriptedSource source;
  source.fail_with(HostError::message("capture broke"));
  FakeClock clock{test::HOST_CLOCK_START_US};
  HostSeams seams = hermetic_seams();
  seams.clock = &clock;
  seams.console = [](std::string_view) {};
  seams.capture_encode = [&](CaptureEncodeIo io) {
    io.shared->raise_stop();  // as if another thread had failed first
    return source.run(std::move(io));
  };
  const auto result = run_host(test::loopback_share_options(), stop, std::make_shared<HostState>(), seams);
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt_host_error(result.error()), "capture broke");
  EXPECT_EQ(stop.load(), 1);
}

TEST(HostShare, AThreadThatCannotStartStopsAndJoinsTheOthers) {
  for (const char* failing : {"sender", "audio_capture", "http", "capture_encode", "signal", "control"}) {
    SCOPED_TRACE(failing);
    std::atomic<std::uint8_t> stop{0};
    ScriptedSource source;
    FakeClock clock{test::HOST_CLOCK_START_US};
    HostSeams seams = hermetic_seams();
    seams.clock = &clock;
    seams.console = [](std::string_view) {};
    seams.invite_ipv4 = [] { return std::optional(IpAddr::v4(100, 64, 0, 9)); };
    // This machine has no such address: the page listens on loopback instead.
    seams.listen_landing = [](const SocketAddr&) { return listen_tcp(SocketAddr{IpAddr::v4_loopback(), 0, 0}); };
    seams.capture_encode = [&](CaptureEncodeIo io) { return source.run(std::move(io)); };
    auto until_stopped = [](const std::shared_ptr<HostShared>& shared) {
      while (!shared->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return HostResult{};
    };
    seams.audio_capture = [&](AudioCaptureIo io) { return until_stopped(io.shared); };
    seams.http = [&](HttpIo io) { return until_stopped(io.shared); };
    seams.signal = [&](SignalIo io) {
      while (!io.cancel.cancelled()) io.parker->park(std::chrono::milliseconds(50));
      return HostResult{};
    };
    HostOptions options;
    options.port = 0;
    auto real = seams.spawn;
    seams.spawn = [&, real](std::string_view name, std::function<void()> body) -> IoResult<std::thread> {
      if (name == failing) return std::unexpected(IoError::other("no more threads"));
      return real(name, std::move(body));
    };
    const auto result = run_host(options, stop, std::make_shared<HostState>(), seams);
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_host_error(result.error()), "spawning a host thread: no more threads");
    EXPECT_EQ(stop.load(), 1);  // the threads already started were told to stop, and joined
  }
}

TEST(HostShare, ATraceFileIsWrittenAndAnUnwritableOneChangesNothing) {
  test::TempDir dir;
  for (const bool writable : {true, false}) {
    HostOptions options = test::loopback_share_options();
    options.trace = writable ? (dir / "trace.csv").string() : (dir / "missing" / "x" / "trace.csv").string();
    std::atomic<std::uint8_t> stop{1};
    ScriptedSource source;
    FakeClock clock{test::HOST_CLOCK_START_US};
    HostSeams seams = hermetic_seams();
    seams.clock = &clock;
    seams.console = [](std::string_view) {};
    seams.capture_encode = [&](CaptureEncodeIo io) { return source.run(std::move(io)); };
    EXPECT_TRUE(run_host(options, stop, std::make_shared<HostState>(), seams).has_value());
    EXPECT_EQ(std::filesystem::exists(*options.trace), writable);
  }
}

// Which threads a share starts, in which order, for the options that decide it; a failing side
// thread ends alone.
TEST(HostShare, ThreadsStartInOrderAndAFailingSideThreadEndsAlone) {
  struct Case {
    const char* name;
    std::optional<IpAddr> bind;
    bool audio;
    std::vector<std::string> started;
  } cases[] = {
      {"rendezvous with a direct address", std::nullopt, true,
       {"sender", "audio_capture", "http", "capture_encode", "signal", "control"}},
      {"no sound", std::nullopt, false, {"sender", "http", "capture_encode", "signal", "control"}},
      {"bound to an address", IpAddr::v4_loopback(), true, {"sender", "audio_capture", "http", "capture_encode", "control"}},
      {"bound to every address", IpAddr::v4_unspecified(), false, {"sender", "capture_encode", "control"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> started;
    std::atomic<int> side_ended{0};
    HostOptions options;
    options.port = 0;
    options.bind = c.bind;
    options.audio = c.audio;
    HostRun host(options, [&](HostSeams& seams) {
      seams.invite_ipv4 = [] { return std::optional(IpAddr::v4(100, 64, 0, 9)); };
      // This machine has no such address: the page listens on loopback instead.
      seams.listen_landing = [](const SocketAddr&) { return listen_tcp(SocketAddr{IpAddr::v4_loopback(), 0, 0}); };
      auto real = seams.spawn;
      seams.spawn = [&, real](std::string_view name, std::function<void()> body) {
        std::lock_guard lock(mutex);
        started.emplace_back(name);
        return real(name, std::move(body));
      };
      seams.audio_capture = [&](AudioCaptureIo) -> HostResult {
        ++side_ended;
        return std::unexpected(HostError::message("no sound device"));
      };
      seams.http = [&](HttpIo io) -> HostResult {
        EXPECT_EQ(io.address.port, host_bound_port(io));
        ++side_ended;
        return std::unexpected(HostError::message("no listener"));
      };
      seams.signal = [&](SignalIo io) -> HostResult {
        ++side_ended;
        while (!io.cancel.cancelled()) io.parker->park(std::chrono::milliseconds(50));
        return {};
      };
    });
    host.invite();
    const int expected_side = static_cast<int>(c.started.size()) - 3;
    for (int i = 0; i < 2000 && side_ended.load() < expected_side; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(side_ended.load(), expected_side);
    EXPECT_EQ(host.stop.load(), 0) << "a side thread's failure does not end the share";
    EXPECT_TRUE(host.finish().has_value());
    std::lock_guard lock(mutex);
    EXPECT_EQ(started, c.started);
  }
}

// The landing page's listener is bound before the http thread starts: when its port is taken the
// share warns once and runs on without a page.
TEST(HostShare, ALandingListenerThatCannotBeBoundIsAWarningAndNoHttpThread) {
  auto taken = listen_tcp(SocketAddr{IpAddr::v4_loopback(), 0, 0});
  ASSERT_TRUE(taken) << taken.error().text;
  const auto taken_addr = taken->local_addr();
  ASSERT_TRUE(taken_addr);
  test::LogCapture log(LogLevel::Warn);
  std::atomic<int> http_calls{0};
  HostOptions options;
  options.port = taken_addr->port;
  options.bind = IpAddr::v4_loopback();
  options.audio = false;
  HostRun host(options, [&](HostSeams& seams) {
    seams.http = [&](HttpIo) -> HostResult {
      ++http_calls;
      return {};
    };
  });
  host.invite();
  EXPECT_TRUE(host.finish().has_value());
  EXPECT_EQ(http_calls.load(), 0);
  EXPECT_EQ(log.count(LogLevel::Warn, fmt::format("no landing page on tcp {}: ", *taken_addr)), 1u);
  EXPECT_FALSE(log.any_contains("http stopped"));
}

// Control hands STUN answers to the signal thread and punches towards the joins it forwards.
TEST(HostShare, StunAnswersReachTheSignalThreadAndItsJoinsArePunched) {
  std::optional<StunAnswer> answer;
  std::atomic<bool> cancelled{false};
  std::unique_ptr<UdpPeer> punched;
  std::mutex mutex;
  std::condition_variable cv;
  HostOptions options;
  options.port = 0;
  options.audio = false;
  HostRun host(options, [&](HostSeams& seams) {
    seams.signal = [&](SignalIo io) -> HostResult {
      while (!io.cancel.cancelled()) {
        if (auto got = io.stun_answers.pop()) {
          std::unique_lock lock(mutex);
          answer = *got;
          cv.notify_all();
          cv.wait(lock, [&] { return punched != nullptr; });
          WorkerJoin join;
          join.viewer_id = punched->wire().instance_id();
          join.candidates[3] = punched->address();
          EXPECT_FALSE(io.joins.push(join));
        }
        io.parker->park(std::chrono::milliseconds(50));
      }
      cancelled = true;
      return {};
    };
  });
  const Invite invite = host.invite();
  const SocketAddr address{IpAddr::v4_loopback(), host.state->bound_port(), 0};
  UdpPeer stun_server(invite.token, 1, address);
  // A Binding success response: XOR-MAPPED-ADDRESS 203.0.113.5:40000.
  Bytes response = {0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42};
  for (std::uint8_t i = 0; i < 12; ++i) response.push_back(static_cast<std::uint8_t>(0x30 + i));
  const std::uint16_t port = 40000 ^ 0x2112;
  Bytes attribute = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                     203 ^ 0x21, 0 ^ 0x12, 113 ^ 0xA4, 5 ^ 0x42};
  response.insert(response.end(), attribute.begin(), attribute.end());
  stun_server.send_raw(response);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); }));
    EXPECT_EQ(answer->mapped, (SocketAddr{IpAddr::v4(203, 0, 113, 5), 40000, 0}));
    EXPECT_EQ(answer->transaction[0], 0x30);
    punched = std::make_unique<UdpPeer>(invite.token, 77, address);
  }
  cv.notify_all();
  ASSERT_TRUE(punched->wait_for([](const std::vector<Arrival>& all) {
    for (const auto& a : all)
      if (a.opened && a.opened->message && std::holds_alternative<Punch>(*a.opened->message)) return a.opened->header.selector == 1;
    return false;
  }));
  EXPECT_TRUE(host.finish().has_value());
  EXPECT_TRUE(cancelled.load());
}

TEST(HostError, Display) {
  EXPECT_EQ(fmt_host_error(HostError::context("binding the UDP socket", IoError::other("in use"))),
            "binding the UDP socket: in use");
  EXPECT_EQ(fmt_host_error(HostError{HostNoRandomness{IoError::other("none")}}), "no randomness for the share token: none");
  EXPECT_EQ(fmt_host_error(HostError::message("send buffer ring too small")), "send buffer ring too small");
}

#ifndef _WIN32
// The invite's console copy: a standard error nobody reads (a full pipe, a paused terminal)
// holds up neither the share nor what follows it, and a console that is read still shows the
// whole link.
TEST(HostConsole, TheInviteNeverWaitsOnAStandardErrorNobodyReads) {
  const HostSeams seams = default_host_seams();
  EXPECT_TRUE(test::returns_with_standard_error_unread([&] { seams.console("invite link: glw://127.0.0.1:1/unread"); }))
      << "the invite waited on standard error";
  test::TempDir dir;
  const auto shown = dir / "console.txt";
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  seams.console("invite link: glw://127.0.0.1:1/read");
  // A hang guard, not a time limit: the copy is written by a thread of its own.
  const auto give_up = std::chrono::steady_clock::now() + test::HANG_GUARD;
  while (test::read_text(shown).find("invite link: glw://127.0.0.1:1/read\n") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // The line held back by the unread pipe may come first: the copy keeps the order it was given.
  EXPECT_TRUE(test::read_text(shown).ends_with("invite link: glw://127.0.0.1:1/read\n")) << test::read_text(shown);
}
#endif

}  // namespace
}  // namespace glw
