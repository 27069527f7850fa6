// The side threads as run_host starts them with the real seams.
#include "host/edge_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "host/landing_http.hpp"
#include "host/landing_page.hpp"
#include "platform/tcp_listener.hpp"
#include "running_share.hpp"
#include "support/log_capture.hpp"

namespace glw {
namespace {

using namespace std::chrono_literals;

// A share bound to loopback serves its landing page on TCP at the share's UDP port.
TEST(EdgeThreads, ShareServesItsLandingPageOnItsOwnPort) {
  // The capture is made before the share starts, so the landing page line logged at startup is
  // caught.
  test::LogCapture log;
  HostOptions options;
  options.bind = IpAddr::v4_loopback();
  // Port 0 lets the share take any free port; the test reads the real one from bound_port only
  // after the landing page line is logged.
  options.port = 0;
  options.audio = false;
  HostSeams seams = default_host_seams();
  seams.audio_capture = {};
  seams.signal = {};
  seams.console = [](std::string_view) {};
  // The capture thread only waits for the stop flag, so nothing is captured and it ends when
  // share.end() stops the share.
  seams.capture_encode = [](CaptureEncodeIo io) -> HostResult {
    while (!io.shared->stopping()) std::this_thread::sleep_for(5ms);
    return {};
  };
  test::RunningShare share(options, seams);

  std::uint16_t port = 0;
  // Polls up to 1000 times at 10 ms, about 10 s, for the landing page line; if it never comes, the
  // port may still be 0 and the assert below fails.
  for (int i = 0; i < 1000 && !log.any_contains("landing page on http://"); ++i) std::this_thread::sleep_for(10ms);
  port = share.state->bound_port();
  ASSERT_NE(port, 0);
  // The count of 1 checks that the line is logged once, with the port the share actually bound.
  EXPECT_EQ(log.count(LogLevel::Info, "landing page on http://127.0.0.1:" + std::to_string(port) + "/"), 1u);

  auto stream = connect_tcp(SocketAddr::v4(IpAddr::v4_loopback(), port));
  ASSERT_TRUE(stream) << stream.error().text;
  // A request line and the blank line that ends the head, with no headers.
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(stream->send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()}, 5000ms));
  std::string answer;
  std::array<std::uint8_t, 4096> buffer{};
  // Reads until the server closes (0 bytes) or a receive fails or waits 10 s, so the answer holds
  // everything that was sent.
  for (;;) {
    auto got = stream->receive(buffer, 10000ms);
    if (!got || *got == 0) break;
    answer.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  const std::string page = build_landing_page();
  // Exact equality: the answer is this head and the page, with nothing before or after.
  EXPECT_EQ(answer, response_head("200 OK", "text/html; charset=utf-8", page.size()) + page);

  EXPECT_TRUE(share.end());
  // An ordinary end of the share must not log "http stopped".
  EXPECT_FALSE(log.any_contains("http stopped"));
}

// Sound off (--no-audio or the setting) is said once as "audio: off" and no sound thread starts,
// so the system's sound server is never touched; sound on starts the thread and says nothing.
TEST(EdgeThreads, SoundOffIsLoggedAndStartsNoSoundThread) {
  // The same share is run twice, sound off and then sound on, each with its own log and thread
  // list.
  for (const bool audio : {false, true}) {
    SCOPED_TRACE(audio ? "sound on" : "sound off");
    test::LogCapture log;
    HostOptions options;
    options.bind = IpAddr::v4_loopback();
    options.port = 0;
    options.audio = audio;
    HostSeams seams = default_host_seams();
    seams.http = {};
    seams.signal = {};
    seams.console = [](std::string_view) {};
    std::mutex mutex;
    std::vector<std::string> started;
    auto real_spawn = seams.spawn;
    // Each spawn first records the thread's name under the mutex and then starts it with the real
    // spawn, so the test sees every thread that was started.
    seams.spawn = [&](std::string_view name, std::function<void()> body) {
      {
        std::lock_guard lock(mutex);
        started.emplace_back(name);
      }
      return real_spawn(name, std::move(body));
    };
    std::atomic<int> sound_runs{0};
    // The fake sound thread counts its runs and then waits for stop like the capture thread.
    seams.audio_capture = [&](AudioCaptureIo io) -> HostResult {
      ++sound_runs;
      while (!io.shared->stopping()) std::this_thread::sleep_for(5ms);
      return {};
    };
    seams.capture_encode = [](CaptureEncodeIo io) -> HostResult {
      while (!io.shared->stopping()) std::this_thread::sleep_for(5ms);
      return {};
    };
    test::RunningShare share(options, seams);
    // Waits up to about 10 s until a thread named "control" has been spawned before ending the
    // share.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (std::find(started.begin(), started.end(), "control") != started.end()) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(share.end());
    std::size_t exact = 0;
    // Counts only Info lines whose text is exactly "audio: off".
    for (const auto& line : log.lines()) exact += line.level == LogLevel::Info && line.text == "audio: off";
    EXPECT_EQ(exact, audio ? 0u : 1u);
    // Equality with log.count shows that no other Info line is counted for the phrase beyond the
    // exact ones.
    EXPECT_EQ(log.count(LogLevel::Info, "audio: off"), exact);
    EXPECT_EQ(std::count(started.begin(), started.end(), "audio_capture"), audio ? 1 : 0);
    EXPECT_EQ(sound_runs.load(), audio ? 1 : 0);
    if (!audio) {
      EXPECT_TRUE(std::holds_alternative<AudioOff>(share.state->copy_audio_status()));
    }
  }
}

}  // namespace
}  // namespace glw
