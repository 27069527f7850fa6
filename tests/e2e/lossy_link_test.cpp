// Loss as the programs report it, against a link that really loses. For each row of the table a
// real host shares this entry's display and a real viewer (on an Xvfb of its own) watches it
// through a LossyRelay of the test's own, by the direct link to the relay's port; two rows run
// side by side. Every 10 s the host logs the loss its viewer reported and the viewer logs the
// loss it saw; both must read what the relay dropped on the way to the viewer, give or take half
// of it (at least half a percentage point), and a clean link must read exactly nothing. Noise
// moving in a corner of the display gives frames of several datagrams to lose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/lossy_link_row.hpp"
#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw::lossy_link {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LossyLinkRow;
using Stage = LossyLinkRow::Stage;

const test::LossyLinkRowSpec ROWS[] = {
    {"clean", 0, std::nullopt, false, 101},
    {"1%", 1, std::nullopt, false, 102},
    {"5% --fec 30", 5, 30, false, 103},
    {"1% jitter", 1, std::nullopt, true, 104},
};

// Rows at once. Each keeps a host and a viewer busy; more, and a viewer starting on two busy
// processors can outwait its own limit for the window's textures. The rows start one at a time.
constexpr std::size_t SIDE_BY_SIDE = 2;
// For the whole table, on two busy processors: generous (about 25 s a row, two at a time).
constexpr auto TABLE_LIMIT = 200s;

// One 10-s loss line: the reading in per mille and the datagrams it covers.
struct LossLine {
  std::string text;
  int per_mille = 0;
  unsigned long datagrams = 0;
};

std::vector<LossLine> loss_lines(const std::string& log, const std::regex& pattern) {
  std::vector<LossLine> found;
  std::istringstream in(log);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, pattern))
      found.push_back({line, std::stoi(m[1]) * 10 + std::stoi(m[2]), std::stoul(m[3])});
  return found;
}

// The host's lines for the viewer the relay stands for.
std::vector<LossLine> host_lines(const std::string& log, std::uint16_t relay_port) {
  return loss_lines(log, std::regex(fmt::format(R"(viewer 127\.0\.0\.1:{}: loss (\d+)\.(\d)% of (\d+) datagrams, )",
                                                relay_port)));
}

std::vector<LossLine> viewer_lines(const std::string& log) {
  static const std::regex pattern(R"(loss (\d+)\.(\d)% of (\d+) datagrams in the last 10 s)");
  return loss_lines(log, pattern);
}

// Frames the viewer fed its decoder, from its closing statistics; none without them.
std::optional<unsigned long> frames_fed(const std::string& log) {
  static const std::regex line(R"(this epoch: (\d+) frames fed, )");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return std::nullopt;
  return std::stoul(m[1]);
}

// A still desktop sends no frames: noise pictures take turns in a corner of the display.
std::unique_ptr<test::WatchedProcess> start_noise(const fs::path& dir) {
  std::vector<std::string> animation{"-loop", "0", "-delay", "4", "-geometry", "+0+0"};
  for (int i = 1; i <= 4; ++i) {
    const std::string picture = (dir / fmt::format("noise{}.png", i)).string();
    if (test::run_child("/usr/bin/convert", {"-seed", std::to_string(i), "-size", "128x128", "xc:gray", "+noise",
                                             "Random", picture})
            .exit_code != 0)
      return nullptr;
    animation.push_back(picture);
  }
  return std::make_unique<test::WatchedProcess>(dir / "noise-err.txt", "/usr/bin/animate", animation);
}

// Runs the rows to their end, SIDE_BY_SIDE at a time, each started once the one before it has
// its picture flowing.
void run_rows(std::vector<LossyLinkRow>& rows) {
  const auto give_up = std::chrono::steady_clock::now() + TABLE_LIMIT;
  for (;;) {
    std::size_t running = 0;
    bool starting = false, all_done = true;
    for (LossyLinkRow& row : rows) {
      row.step();
      const Stage s = row.stage();
      running += s == Stage::HostStarting || s == Stage::ViewerStarting || s == Stage::Watching;
      starting = starting || s == Stage::HostStarting || s == Stage::ViewerStarting;
      all_done = all_done && s == Stage::Done;
    }
    if (all_done) return;
    if (std::chrono::steady_clock::now() >= give_up) {
      for (LossyLinkRow& row : rows) row.end();
    } else if (!starting && running < SIDE_BY_SIDE) {
      const auto next = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.stage() == Stage::Waiting; });
      if (next != rows.end()) next->start();
    }
    std::this_thread::sleep_for(200ms);
  }
}

std::string report(const LossyLinkRow& row, const std::vector<LossLine>& host, const std::vector<LossLine>& viewer) {
  const test::LossyRelay* relay = row.relay();
  std::string text = fmt::format("row {}: relay to the viewer: {}; to the host: {}\n", row.spec().name,
                                 relay ? relay->to_viewer().text() : "-", relay ? relay->to_host().text() : "-");
  text += fmt::format("  {} host lines:\n", host.size());
  for (const auto& l : host) text += "    " + l.text + "\n";
  text += fmt::format("  {} viewer lines:\n", viewer.size());
  for (const auto& l : viewer) text += "    " + l.text + "\n";
  return text;
}

// Every line reads the relay's rate within the bound; a clean link reads exactly nothing.
void check_readings(const char* who, const std::vector<LossLine>& lines, double rate, double bound, bool clean) {
  for (const auto& l : lines) {
    EXPECT_GT(l.datagrams, 0u) << who << " line covers no datagrams: " << l.text;
    if (clean) {
      EXPECT_EQ(l.per_mille, 0) << who << " line reads loss on a clean link: " << l.text;
    } else {
      EXPECT_LE(std::abs(l.per_mille / 10.0 - rate), bound + 1e-9)
          << fmt::format("{} line reads off the relay's {:.2f}% by more than {:.2f} points: {}", who, rate, bound, l.text);
    }
  }
}

void check_row(const LossyLinkRow& row) {
  SCOPED_TRACE(row.spec().name);
  const std::string host_log = row.host_log(), viewer_log = row.viewer_log();
  const test::LossyRelay* relay = row.relay();
  const auto host = relay ? host_lines(host_log, relay->host_side_port()) : std::vector<LossLine>{};
  const auto viewer = viewer_lines(viewer_log);
  // The lines and the counts they are held against, passing or not.
  std::printf("%s", report(row, host, viewer).c_str());
  ASSERT_EQ(row.failure(), "") << row.host_err() << row.viewer_err();

  EXPECT_EQ(row.viewer_code(), 0) << row.viewer_err();
  EXPECT_EQ(row.host_code(), 0) << row.host_err();
  // The viewer showed the picture, so a link that carried nothing cannot pass.
  const auto fed = frames_fed(viewer_log);
  EXPECT_TRUE(fed && *fed > 0) << "the viewer fed no frames\n" << viewer_log;

  const double rate = relay->to_viewer().drop_percent();
  const double bound = std::max(rate / 2, 0.5);
  const bool clean = row.spec().loss_percent == 0;
  EXPECT_GE(host.size(), 2u) << "the host logged fewer than two 10-s lines for the viewer";
  EXPECT_GE(viewer.size(), 1u) << "the viewer logged no 10-s loss line";
  check_readings("the host's", host, rate, bound, clean);
  check_readings("the viewer's", viewer, rate, bound, clean);
  // The session's length does not add to the reading.
  if (host.size() >= 2) {
    EXPECT_LE(host[1].per_mille / 10.0, rate + bound + 1e-9) << "the host's reading grows: " << host[1].text;
  }
}

TEST(LossyLink, HostAndViewerReadTheLossTheLinkReallyHas) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R lossy_link)";
  test::TempDir dir;
  test::set_env("XDG_DATA_HOME", (dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (dir / "xdg-config").string());
  test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");  // nothing answers there
  const auto noise = start_noise(dir.path());
  ASSERT_TRUE(noise && noise->started());

  const std::string no_sound = "unix:" + (dir / "no-pulse" / "native").string();
  std::vector<LossyLinkRow> rows;
  rows.reserve(std::size(ROWS));
  for (std::size_t i = 0; i < std::size(ROWS); ++i) rows.emplace_back(ROWS[i], dir / fmt::format("row{}", i), no_sound);
  run_rows(rows);
  for (const LossyLinkRow& row : rows) check_row(row);
}

}  // namespace
}  // namespace glw::lossy_link
