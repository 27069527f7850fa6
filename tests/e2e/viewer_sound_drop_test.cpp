// Sound and loss on the whole road. Two shares of one red Xvfb display run side by side, each
// watched by the real viewer on an Xvfb display of its own that throws away 5% of the video
// datagrams on arrival (--drop 5). The first host sends parity (--fec 20) and sound: a 1 kHz
// tone played on its computer (a private PulseAudio daemon with a null sink) must come out of
// the viewer's sink (another private daemon), and the viewer must rebuild packets from parity.
// The second host sends no parity (--fec 0), so its viewer must ask for recovery instead.
// Neither viewer may lose the host (the "stopped responding" page) or the picture. Noise moving
// in a corner of the host's screen gives frames of several datagrams to drop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pulse_daemon.hpp"
#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The viewer's screen, small to keep llvmpipe cheap; its window is the centred half of it, 640x360
// at (320, 180), where the host's 640x360 picture fills it pixel for pixel.
constexpr int SCREEN_W = 1280, SCREEN_H = 720;
constexpr int WINDOW_X = 320, WINDOW_Y = 180, WINDOW_W = 640, WINDOW_H = 360;

// Long enough for a dozen dropped datagrams each on a loaded machine.
constexpr const char* VIEWER_SECONDS = "18";

constexpr int RATE = 48000;
constexpr double TONE_HZ = 1000;
constexpr double TONE_AMPLITUDE = 8000;
constexpr std::size_t BLOCK_FRAMES = 4800;  // 100 ms: exactly 100 periods of the tone

// A 16-bit stereo WAV file of the tone, the same on both channels.
void write_tone(const fs::path& path, int seconds) {
  const std::uint32_t frames = static_cast<std::uint32_t>(RATE * seconds);
  std::string bytes;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    bytes.push_back(static_cast<char>(v));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  bytes += "RIFF";
  u32(36 + frames * 4);
  bytes += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(RATE);
  u32(RATE * 4);
  u16(4);
  u16(16);
  bytes += "data";
  u32(frames * 4);
  for (std::uint32_t n = 0; n < frames; ++n) {
    const auto v = static_cast<std::int16_t>(std::lround(TONE_AMPLITUDE * std::sin(2 * M_PI * TONE_HZ * n / RATE)));
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v));
  }
  test::write_text(path, bytes);
}

// The recording cut into 100 ms blocks of the left channel: in each block with sound, the 1 kHz
// component's amplitude (Goertzel) and its share of the block's power.
struct ToneFigures {
  std::size_t blocks_with_sound = 0;
  std::size_t tone_blocks = 0;  // the tone holds at least 90% of the power
  double median_amplitude = 0;  // over the tone blocks
  double median_share = 0;      // over the blocks with sound
};

ToneFigures measure_tone(const fs::path& raw) {
  const std::string bytes = test::read_text(raw);
  const std::size_t frames = bytes.size() / 4;
  auto left = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[4 * i]) |
                                     (static_cast<std::uint8_t>(bytes[4 * i + 1]) << 8));
  };
  ToneFigures f;
  std::vector<double> amplitudes, shares;
  const double coeff = 2 * std::cos(2 * M_PI * TONE_HZ / RATE);
  for (std::size_t start = 0; start + BLOCK_FRAMES <= frames; start += BLOCK_FRAMES) {
    double s1 = 0, s2 = 0, power = 0;
    for (std::size_t i = start; i < start + BLOCK_FRAMES; ++i) {
      const double x = left(i);
      power += x * x;
      const double s = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double mean_square = power / BLOCK_FRAMES;
    if (mean_square < 100.0 * 100.0) continue;  // silence (before the viewer plays)
    ++f.blocks_with_sound;
    const double magnitude = std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2));
    const double amplitude = 2 * magnitude / BLOCK_FRAMES;
    const double share = amplitude * amplitude / 2 / mean_square;
    shares.push_back(share);
    if (share >= 0.9) amplitudes.push_back(amplitude);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  f.tone_blocks = amplitudes.size();
  f.median_amplitude = median(amplitudes);
  f.median_share = median(shares);
  return f;
}

// The real viewer on an Xvfb display of its own, started through xvfb-run; it names its
// display first so that its screen can be taken, and its process so that a test that gives up
// early can end it (xvfb-run then takes its display down).
class Viewer {
 public:
  Viewer(const fs::path& dir, const std::string& name, const std::string& link, const std::string& pulse_server,
         const std::string& duration)
      : data_(dir / name), display_file_(dir / (name + "-display.txt")) {
    fs::create_directories(data_);
    const std::string script =
        "echo \"$DISPLAY $XAUTHORITY $$\" > \"$2.tmp\"; mv \"$2.tmp\" \"$2\"; exec \"$0\" \"$1\" --drop 5 --duration \"$3\"";
    process_ = std::make_unique<test::WatchedProcess>(
        dir / (name + "-err.txt"), "/usr/bin/env",
        std::vector<std::string>{"LOCALAPPDATA=" + data_.string(), "PULSE_SERVER=" + pulse_server,
                                 "LIBGL_ALWAYS_SOFTWARE=1", "/usr/bin/xvfb-run", "-a", "-s",
                                 "-screen 0 1280x720x24 -noreset", "/bin/sh", "-c", script, GLW_PROGRAM, link,
                                 display_file_.string(), duration});
  }

  ~Viewer() {
    if (!code_ && program_pid_ > 0) {
      kill(program_pid_, SIGKILL);
      process_->wait(10s);
    }
  }

  std::string err() const { return process_->err(); }
  // The exit code once it ends (-1 when it did not end in time).
  int wait(std::chrono::seconds limit) {
    if (!code_) {
      const int code = process_->wait(limit);
      if (code == -1) return -1;
      code_ = code;
    }
    return *code_;
  }
  std::string log() const { return test::log_of(data_); }

  // Waits until the viewer's Xvfb is up and the display is named.
  bool wait_display(std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (display_.empty() && std::chrono::steady_clock::now() < give_up) {
      std::istringstream(test::read_text(display_file_)) >> display_ >> xauthority_ >> program_pid_;
      if (display_.empty()) std::this_thread::sleep_for(20ms);
    }
    return !display_.empty();
  }

  // Waits until its standard error (the log's echo) holds `text`.
  bool wait_for(const std::string& text, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (err().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The screen as raw RGB, or nothing when it could not be taken.
  std::vector<std::uint8_t> screenshot(const fs::path& dir, const std::string& name) const {
    const fs::path shot = dir / (name + ".png"), raw = dir / (name + ".rgb");
    // The viewer's display has its own cookie; the host's display keeps ours.
    if (test::run_child("/usr/bin/env", {"XAUTHORITY=" + xauthority_, "/usr/bin/import", "-display", display_,
                                         "-window", "root", shot.string()})
            .exit_code != 0)
      return {};
    if (test::run_child("/usr/bin/convert", {shot.string(), "-depth", "8", "rgb:" + raw.string()}).exit_code != 0)
      return {};
    const std::string bytes = test::read_text(raw);
    if (bytes.size() != std::size_t{SCREEN_W} * SCREEN_H * 3) return {};
    return {bytes.begin(), bytes.end()};
  }

 private:
  fs::path data_;
  fs::path display_file_;
  std::string display_, xauthority_;
  pid_t program_pid_ = -1;
  std::unique_ptr<test::WatchedProcess> process_;
  std::optional<int> code_;
};

// Red (±8) at the quarter points of the window, the middle left out (the pointer).
std::vector<std::string> not_red_inside_picture(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::string> wrong;
  if (rgb.empty()) return {"no screenshot"};
  for (int fy : {1, 2, 3}) {
    for (int fx : {1, 2, 3}) {
      if (fx == 2 && fy == 2) continue;
      const int x = WINDOW_X + WINDOW_W * fx / 4, y = WINDOW_Y + WINDOW_H * fy / 4;
      const std::size_t i = (static_cast<std::size_t>(y) * SCREEN_W + x) * 3;
      if (std::abs(rgb[i] - 255) > 8 || rgb[i + 1] > 8 || rgb[i + 2] > 8)
        wrong.push_back(std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(rgb[i]) + " " +
                        std::to_string(rgb[i + 1]) + " " + std::to_string(rgb[i + 2]));
    }
  }
  return wrong;
}

// The viewer's closing statistics of the watch.
struct EpochFigures {
  bool found = false;
  unsigned long fed = 0, lost = 0, rebuilt = 0, requests = 0;
};

EpochFigures epoch_figures(const std::string& log) {
  std::smatch m;
  EpochFigures f;
  static const std::regex line(
      R"(this epoch: (\d+) frames fed, (\d+) lost, (\d+) packets rebuilt by FEC, (\d+) recovery requests, )");
  if (!std::regex_search(log, m, line)) return f;
  f.found = true;
  f.fed = std::stoul(m[1]);
  f.lost = std::stoul(m[2]);
  f.rebuilt = std::stoul(m[3]);
  f.requests = std::stoul(m[4]);
  return f;
}

TEST(ViewerSoundDrop, AToneReachesTheViewersSinkAndDroppedVideoIsRebuiltOrRecovered) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R viewer_sound_drop)";
  test::TempDir dir;
  test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
  test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");  // nothing answers there
  ASSERT_EQ(test::run_child("/usr/bin/xsetroot", {"-solid", "red"}).exit_code, 0);
  // A still desktop sends no frames: noise pictures take turns in a small window in the corner,
  // several datagrams a frame however slowly a loaded machine captures.
  std::vector<std::string> animation{"-loop", "0", "-delay", "4", "-geometry", "+0+0"};
  for (int i = 1; i <= 4; ++i) {
    const std::string picture = (dir / ("noise" + std::to_string(i) + ".png")).string();
    ASSERT_EQ(test::run_child("/usr/bin/convert", {"-seed", std::to_string(i), "-size", "96x96", "xc:gray", "+noise",
                                                  "Random", picture})
                  .exit_code,
              0);
    animation.push_back(picture);
  }
  test::WatchedProcess painter(dir / "painter-err.txt", "/usr/bin/animate", animation);

  // Sound: the host's computer plays the tone into its own sink; the viewer's plays into another.
  test::PulseDaemon host_pulse(dir / "pulse-host", "glw_host_out");
  test::PulseDaemon viewer_pulse(dir / "pulse-viewer", "glw_viewer_out");
  ASSERT_TRUE(host_pulse.ready()) << host_pulse.log();
  ASSERT_TRUE(viewer_pulse.ready()) << viewer_pulse.log();
  write_tone(dir / "tone.wav", 40);
  test::WatchedProcess tone(dir / "tone-err.txt", "/usr/bin/env",
                            {"PULSE_SERVER=" + host_pulse.server(), "paplay", "--device=" + host_pulse.sink(),
                             (dir / "tone.wav").string()});
  const std::string no_server = "unix:" + (dir / "no-pulse" / "native").string();
  // Recording the viewer's sink from before the viewer plays, at a low latency: an idle null
  // sink works 2 s ahead, and a stream joining it would wait that long for its first request.
  test::WatchedProcess recorder(dir / "recorder-err.txt", "/usr/bin/env",
                                {"PULSE_SERVER=" + viewer_pulse.server(), "parec",
                                 "--device=" + viewer_pulse.sink() + ".monitor", "--latency-msec=10", "--raw",
                                 "--format=s16le", "--rate=48000", "--channels=2", (dir / "viewer-sink.raw").string()});

  auto start_host = [&](const std::string& name, const std::string& pulse_server, std::vector<std::string> extra) {
    fs::create_directories(dir / name);
    std::vector<std::string> args{"LOCALAPPDATA=" + (dir / name).string(), "PULSE_SERVER=" + pulse_server, GLW_PROGRAM,
                                  "--bind", "127.0.0.1", "--port", "0", "--duration", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<test::WatchedProcess>(dir / (name + "-err.txt"), "/usr/bin/env", args);
  };
  auto host_fec = start_host("host-fec", host_pulse.server(), {"--fec", "20"});
  auto host_plain = start_host("host-plain", no_server, {"--fec", "0", "--no-audio"});
  const auto link_fec = host_fec->wait_line("invite link: ", 20s);
  ASSERT_TRUE(link_fec.has_value()) << host_fec->err();
  const auto link_plain = host_plain->wait_line("invite link: ", 20s);
  ASSERT_TRUE(link_plain.has_value()) << host_plain->err();

  // One viewer after the other: two xvfb-run started together may pick the same display.
  Viewer with_fec(dir.path(), "viewer-fec", *link_fec, viewer_pulse.server(), VIEWER_SECONDS);
  ASSERT_TRUE(with_fec.wait_display(20s));
  Viewer plain(dir.path(), "viewer-plain", *link_plain, no_server, VIEWER_SECONDS);
  ASSERT_TRUE(plain.wait_display(20s));

  // The picture must still be there after seconds of dropped datagrams (the viewers end by
  // their --duration; on a loaded machine a screenshot takes a while).
  std::vector<std::uint8_t> shot_fec, shot_plain;
  for (Viewer* v : {&with_fec, &plain}) {
    EXPECT_TRUE(v->wait_for(" joined ", 30s)) << v->err();
  }
  std::this_thread::sleep_for(3s);
  const auto give_up = std::chrono::steady_clock::now() + 25s;
  while (std::chrono::steady_clock::now() < give_up &&
         (!not_red_inside_picture(shot_fec).empty() || !not_red_inside_picture(shot_plain).empty())) {
    if (!not_red_inside_picture(shot_fec).empty()) shot_fec = with_fec.screenshot(dir.path(), "viewer-fec");
    if (!not_red_inside_picture(shot_plain).empty()) shot_plain = plain.screenshot(dir.path(), "viewer-plain");
    std::this_thread::sleep_for(500ms);
  }
  if (const char* keep = std::getenv("GLW_SNAPSHOT_DIR")) {
    fs::create_directories(keep);
    for (const char* name : {"viewer-fec", "viewer-plain"}) {
      std::error_code ec;
      fs::copy_file(dir / (std::string(name) + ".png"), fs::path(keep) / ("viewer_dropping_" + std::string(name) + ".png"),
                    fs::copy_options::overwrite_existing, ec);
    }
  }

  const int fec_code = with_fec.wait(60s);
  const int plain_code = plain.wait(60s);
  EXPECT_EQ(recorder.interrupt_and_wait(10s), 0) << recorder.err();

  const ToneFigures heard = measure_tone(dir / "viewer-sink.raw");
  const std::string fec_log = with_fec.log(), plain_log = plain.log();
  const EpochFigures fec = epoch_figures(fec_log), recovered = epoch_figures(plain_log);
  std::printf("tone: %zu of %zu blocks with sound are the tone, amplitude %.0f (played %.0f), share %.4f\n",
              heard.tone_blocks, heard.blocks_with_sound, heard.median_amplitude, TONE_AMPLITUDE, heard.median_share);
  std::printf("--fec 20: %lu frames fed, %lu lost, %lu rebuilt by FEC, %lu recovery requests\n", fec.fed, fec.lost,
              fec.rebuilt, fec.requests);
  std::printf("--fec 0:  %lu frames fed, %lu lost, %lu rebuilt by FEC, %lu recovery requests\n", recovered.fed,
              recovered.lost, recovered.rebuilt, recovered.requests);
  std::smatch sound_stats;
  if (std::regex_search(fec_log, sound_stats, std::regex("audio: \\d+ packets[^\n]*"))) std::printf("%s\n", sound_stats.str().c_str());

  for (const auto& [name, log, code, shot] : {std::tuple{"--fec 20", fec_log, fec_code, shot_fec},
                                              std::tuple{"--fec 0", plain_log, plain_code, shot_plain}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code, 0) << log;
    EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"( INFO  main +joined 127\.0\.0\.1:\d+: 640x360 at )"))) << log;
    EXPECT_NE(log.find("--drop: discarding 5.0000% of VIDEO datagrams on arrival\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("the host went silent"), std::string::npos) << log;  // the stopped-responding page
    const auto wrong = not_red_inside_picture(shot);
    EXPECT_TRUE(wrong.empty()) << wrong.front();
  }
  ASSERT_TRUE(fec.found) << fec_log;
  ASSERT_TRUE(recovered.found) << plain_log;
  EXPECT_GT(fec.rebuilt, 0u) << fec_log;
  EXPECT_GT(recovered.lost, 0u) << plain_log;  // without parity a dropped datagram loses its frame
  EXPECT_GT(recovered.requests, 0u) << plain_log;
  EXPECT_EQ(recovered.rebuilt, 0u) << plain_log;

  EXPECT_EQ(host_fec->interrupt_and_wait(10s), 0) << host_fec->err();
  EXPECT_EQ(host_plain->interrupt_and_wait(10s), 0) << host_plain->err();

  // The tone came through the host's capture and the viewer's output.
  const std::string host_log = test::log_of(dir / "host-fec");
  EXPECT_NE(host_log.find("audio: capturing the default output's loopback"), std::string::npos) << host_log;
  EXPECT_NE(fec_log.find("audio: playing on the default output, "), std::string::npos) << fec_log;
  // A loaded machine delivers sound in bursts, which the viewer skips or runs dry on: three
  // clean seconds of the tone at its own level are enough.
  EXPECT_GE(heard.tone_blocks, 30u) << heard.blocks_with_sound << " blocks with sound";
  EXPECT_NEAR(heard.median_amplitude, TONE_AMPLITUDE, TONE_AMPLITUDE * 0.1);
}

}  // namespace
}  // namespace glw
