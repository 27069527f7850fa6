// The real program shares an Xvfb display: a viewer made of our wire code and the libavcodec
// decoder joins by the link the host prints, sees the red desktop and the pointer, gets
// nothing but Pongs while the desktop is still, and an IDR with parameter sets when it asks
// for recovery. The host's log, its exit code and its trace file are checked at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/udp_peer.hpp"
#include "platform/outputs.hpp"
#include "platform/plane_slot.hpp"
#include "platform/video_decoder.hpp"
#include "proto/invite.hpp"
#include "proto/token_text.hpp"
#include "support/child_process.hpp"
#include "e2e/watched_process.hpp"
#include "support/test_env.hpp"

extern char** environ;

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Arrival;
using test::Bytes;
using test::UdpPeer;

constexpr std::uint32_t WIDTH = 1280, HEIGHT = 720;

void run_tool(const std::string& program, const std::vector<std::string>& args) {
  const test::ChildResult r = test::run_child(program, args);
  ASSERT_EQ(r.exit_code, 0) << program << ": " << r.err;
}

// One frame put together from its data shards (the viewer asked for no parity).
struct Frame {
  VideoHeader header;
  Bytes bytes;
};

std::map<std::uint32_t, Frame> whole_frames(const std::vector<Arrival>& all) {
  std::map<std::uint32_t, std::map<std::uint16_t, const Bytes*>> shards;
  std::map<std::uint32_t, VideoHeader> headers;
  for (const auto& a : all) {
    if (!a.opened || !a.opened->video) continue;
    headers[a.opened->video->frame] = *a.opened->video;
    shards[a.opened->video->frame][a.opened->video->shard_index] = &a.opened->payload;
  }
  std::map<std::uint32_t, Frame> out;
  for (const auto& [n, parts] : shards) {
    const VideoHeader& h = headers[n];
    const std::uint32_t k = data_shard_count(h.frame_length);
    if (parts.size() < k) continue;
    Frame f{h, {}};
    for (std::uint16_t i = 0; i < k; ++i) {
      const auto it = parts.find(i);
      if (it == parts.end()) break;
      f.bytes.insert(f.bytes.end(), it->second->begin(), it->second->end());
    }
    if (f.bytes.size() < h.frame_length) continue;
    f.bytes.resize(h.frame_length);
    out.emplace(n, std::move(f));
  }
  return out;
}

std::size_t video_datagrams(const std::vector<Arrival>& all, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < all.size(); ++i) n += all[i].opened && all[i].opened->video ? 1 : 0;
  return n;
}

// The HEVC NAL unit types of an Annex B access unit.
std::set<int> nal_types(const Bytes& au) {
  std::set<int> types;
  for (std::size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) types.insert((au[i + 3] >> 1) & 0x3F);
  return types;
}

Ping ping(std::uint8_t epoch) {
  Ping p;
  p.epoch = epoch;
  p.send_time = 1;
  return p;
}

// Decodes every whole frame from the first keyframe on, in order, into one picture.
class Watcher {
 public:
  Watcher() {
    auto made = open_decoder_session(OutputInfo{});
    if (!made) {
      ADD_FAILURE() << made.error().text();
      return;
    }
    decoder_ = std::move(*made);
    EXPECT_TRUE(decoder_->recreate(WIDTH, HEIGHT).has_value());
  }
  // True when at least one new picture came out.
  bool decode(const std::map<std::uint32_t, Frame>& frames) {
    bool any = false;
    for (const auto& [n, f] : frames) {
      if (fed_ && n <= last_) continue;
      if (!fed_ && !f.header.keyframe()) continue;
      if (fed_ && n != last_ + 1) break;  // wait for the frames in between
      fed_ = true;
      last_ = n;
      auto decoded = decoder_->feed(f.bytes, 0);
      EXPECT_TRUE(decoded.has_value());
      if (decoded && *decoded) {
        EXPECT_TRUE(decoder_->copy_to_slot(**decoded, slot_).has_value());
        any = true;
      }
    }
    return any;
  }
  const Nv12Picture& picture() const { return slot_.picture(); }
  std::uint8_t y(std::uint32_t x, std::uint32_t row) const { return picture().luma[std::size_t{row} * WIDTH + x]; }
  std::uint8_t u(std::uint32_t x, std::uint32_t row) const {
    return picture().chroma[std::size_t{row / 2} * WIDTH + (x / 2) * 2];
  }
  std::uint8_t v(std::uint32_t x, std::uint32_t row) const {
    return picture().chroma[std::size_t{row / 2} * WIDTH + (x / 2) * 2 + 1];
  }
  // Pixels of the square around (cx, cy) whose luma is far from red's.
  int not_red(std::uint32_t cx, std::uint32_t cy, std::uint32_t half) const {
    int n = 0;
    for (std::uint32_t row = cy - half; row < cy + half; ++row)
      for (std::uint32_t x = cx - half; x < cx + half; ++x) n += std::abs(int{y(x, row)} - 63) > 60 ? 1 : 0;
    return n;
  }

 private:
  std::unique_ptr<DecoderSession> decoder_;
  CpuPlaneSlot slot_ = *CpuPlaneSlot::allocate(WIDTH, HEIGHT);
  bool fed_ = false;
  std::uint32_t last_ = 0;
};

TEST(HostStream, AViewerByTheDirectLinkSeesTheDesktop) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R host_stream)";
  test::TempDir dir;
  test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");  // nothing answers there
  test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
  run_tool("/usr/bin/xsetroot", {"-solid", "red"});
  run_tool("/usr/bin/xdotool", {"mousemove", "1270", "710"});

  // A monitor that is not there ends the share at once.
  {
    fs::create_directories(dir / "missing");
    test::set_env("LOCALAPPDATA", (dir / "missing").string());
    const auto r = test::run_child(GLW_PROGRAM, {"--monitor", "5", "--bind", "127.0.0.1", "--port", "0", "--no-audio"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("monitor 5 does not exist; found 1\n"), std::string::npos) << r.err;
  }

  fs::create_directories(dir / "share");
  test::set_env("LOCALAPPDATA", (dir / "share").string());
  const fs::path trace = dir / "host.csv";
  test::WatchedProcess host(dir / "host-err.txt", GLW_PROGRAM, {"--bind", "127.0.0.1", "--port", "0", "--duration", "60", "--trace",
                                          trace.string(), "--no-audio"});
  ASSERT_TRUE(host.started());
  const auto link = host.wait_line("invite link: ", 30s);
  ASSERT_TRUE(link.has_value()) << host.err();
  const auto invite = parse_invite(*link);
  ASSERT_TRUE(invite && invite->direct) << *link;

  UdpPeer peer(invite->token, 0x5eed, *invite->direct);
  std::optional<Config> config;
  for (int attempt = 0; attempt < 20 && !config; ++attempt) {
    peer.send(test::good_hello(invite->token, 1, 0));  // no parity: the data shards are the frame
    config = peer.wait_sealed<Config>(0, 250ms);
  }
  ASSERT_TRUE(config.has_value()) << host.err();
  EXPECT_EQ(std::tuple(config->width, config->height, config->frame_rate_centi, config->bitrate_kbps),
            std::tuple(std::uint16_t{1280}, std::uint16_t{720}, std::uint16_t{6000}, 6666u));
  const std::uint8_t epoch = config->epoch;
  peer.send(ping(epoch));
  ASSERT_TRUE(peer.wait_sealed<Pong>().has_value());

  // The red desktop, pointer in its corner.
  Watcher watcher;
  ASSERT_TRUE(peer.wait_for([&](const auto& all) { return watcher.decode(whole_frames(all)); }, 20s));
  EXPECT_NEAR(watcher.y(640, 360), 63, 3);
  EXPECT_NEAR(watcher.u(640, 360), 102, 3);
  EXPECT_NEAR(watcher.v(640, 360), 240, 3);
  EXPECT_EQ(watcher.not_red(640, 360, 24), 0);

  // The pointer moved to the middle shows there.
  run_tool("/usr/bin/xdotool", {"mousemove", "640", "360"});
  EXPECT_TRUE(peer.wait_for(
      [&](const auto& all) {
        watcher.decode(whole_frames(all));
        return watcher.not_red(640, 360, 16) > 20;
      },
      3s));
  EXPECT_EQ(watcher.not_red(300, 200, 24), 0);

  // A still desktop: Pongs answer Pings, no Video datagram comes.
  std::this_thread::sleep_for(300ms);
  const std::size_t still_from = peer.count();
  for (int i = 0; i < 6; ++i) {
    peer.send(ping(epoch));
    std::this_thread::sleep_for(250ms);
  }
  const auto still = peer.arrivals();
  EXPECT_EQ(video_datagrams(still, still_from), 0u);
  EXPECT_GE(UdpPeer::sealed_messages<Pong>(still, still_from).size(), 4u);

  // A recovery request brings an IDR carrying VPS, SPS and PPS.
  const std::uint32_t newest = whole_frames(still).rbegin()->first;
  RecoveryRequest request;
  request.newest_frame = newest;
  request.last_delivered = newest;
  request.flags = 1;
  request.reason = 2;
  request.epoch = epoch;
  peer.send(request);
  std::optional<Frame> idr;
  EXPECT_TRUE(peer.wait_for(
      [&](const auto& all) {
        for (auto& [n, f] : whole_frames(all))
          if (n > newest && f.header.keyframe()) idr = f;
        return idr.has_value();
      },
      3s));
  ASSERT_TRUE(idr.has_value());
  const auto types = nal_types(idr->bytes);
  for (int t : {32, 33, 34}) EXPECT_TRUE(types.contains(t)) << "NAL type " << t;  // VPS, SPS, PPS
  EXPECT_TRUE(types.contains(19) || types.contains(20));                          // an IDR slice
  peer.send(Bye{});

  EXPECT_EQ(host.interrupt_and_wait(10s), 0) << host.err();
  const std::string log = test::log_of(dir / "share");
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(capturing monitor 0 \(.+\) 1280x720, native [0-9a-z]+, maximum [0-9]+x[0-9]+, encoding at 60 fps, 6666 kbps\n)")))
      << log;
  EXPECT_EQ(log.find(token_to_hex(invite->token)), std::string::npos);

  // The trace: its header, and one row with send times for each frame the viewer got.
  std::ifstream csv(trace);
  std::string header;
  ASSERT_TRUE(std::getline(csv, header)) << host.err();
  EXPECT_EQ(header, "frame_seq,t_acquire,t_copy_done,t_prep_done,t_encode_submit,t_encode_done,t_send_first,t_send_last,bytes,is_idr");
  const auto received = whole_frames(peer.arrivals());
  std::set<std::uint32_t> sent;
  for (std::string line; std::getline(csv, line);) {
    std::istringstream in(line);
    std::vector<std::uint64_t> v;
    for (std::string cell; std::getline(in, cell, ',');) v.push_back(std::stoull(cell));
    ASSERT_EQ(v.size(), 10u) << line;
    EXPECT_NE(v[1], 0u) << line;
    EXPECT_LE(v[1], v[2]) << line;
    EXPECT_LE(v[2], v[3]) << line;
    EXPECT_LE(v[3], v[4]) << line;
    EXPECT_LE(v[4], v[5]) << line;
    if (v[6] == 0) continue;  // encoded before anyone watched
    EXPECT_LE(v[5], v[6]) << line;
    EXPECT_LE(v[6], v[7]) << line;
    const auto n = static_cast<std::uint32_t>(v[0]);
    sent.insert(n);
    const auto got = received.find(n);
    if (got == received.end()) continue;
    EXPECT_EQ(v[8], got->second.bytes.size()) << line;
    EXPECT_EQ(v[9], got->second.header.keyframe() ? 1u : 0u) << line;
  }
  std::set<std::uint32_t> seen;
  for (const auto& [n, f] : received) seen.insert(n);
  EXPECT_EQ(sent, seen);
}

}  // namespace
}  // namespace glw
