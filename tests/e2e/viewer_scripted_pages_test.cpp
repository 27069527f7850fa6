// The failure pages the real viewer shows when a host answers its join in a particular way, in
// English and in Chinese. A scripted fake host on loopback plays the host's side; each viewer
// joins it by a direct link, writes its page frames to GLW_SNAPSHOT, and the page is compared
// with a reviewed golden picture. All runs go side by side (one viewer per page and language,
// each with its own fake host, folders and settings), so the suite costs about as long as its
// slowest page: the ones that wait out the viewer's 10-second search.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/golden_png.hpp"
#include "e2e/scripted_host.hpp"
#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/test_env.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HeardKind;
using test::MaskRect;
using test::ScriptLine;

// Versions the fake host claims: its own for a host of this protocol, a later one for a host
// that speaks protocol 3.
constexpr AppVersion FAKE_HOST_APP{0, 1, 0};
constexpr AppVersion PROTOCOL_3_HOST_APP{0, 3, 0};

// The spinner in front of "The host is full" turns with time (22 points square at 240, 212).
const MaskRect HOST_FULL_SPINNER{236, 207, 30, 32};
// The version page ends with the host's page address, http://127.0.0.1:<port>/, and the fake
// host's port is the system's choice (always five digits: the ephemeral range starts at 32768).
// The address begins the second line in both languages.
const MaskRect VERSION_PAGE_PORT{526, 253, 42, 16};

Message reject(RejectReason reason, UnsupportedDetail detail = {}, std::uint16_t retry_ms = 0) {
  return Reject{PROTOCOL_VERSION, reason, detail, FAKE_HOST_APP, retry_ms};
}

// A stream the viewer's decoder cannot take: HEVC 4:4:4, otherwise an ordinary 640x360 share.
Message config_chroma_444() {
  Config c;
  c.codec = 2;
  c.chroma = 3;
  c.bit_depth = 8;
  c.epoch = 1;
  c.frame_rate_centi = 3000;
  c.width = c.max_width = 640;
  c.height = c.max_height = 360;
  c.max_frame_bytes = 1 << 20;
  c.bitrate_kbps = 4000;
  c.report_interval_ms = 1000;
  c.app = FAKE_HOST_APP;
  return c;
}

struct PageCase {
  const char* golden;  // the golden's name without the language
  const char* cue;     // what the viewer logs as the attempt fails, just before it shows the page
  std::vector<ScriptLine> script;
  std::vector<MaskRect> masks;
  // The host goes quiet once the viewer's window shows (its first snapshot is written).
  bool quiet_once_shown = false;
};

std::vector<PageCase> page_cases() {
  return {
      // A host of protocol 3 answers the plain probe Hello with its own unsealed Reject.
      {"page01_version",
       "the host rejected us: RejectReason(2) (detail 0; host protocol 3, app 0.3.0)",
       {{HeardKind::UnsealedProbe, Reject{3, REJECT_VERSION, {}, PROTOCOL_3_HOST_APP, 0}, false, false}},
       {VERSION_PAGE_PORT}},
      // Full, then silent: the search waits 10 s after the last full answer, shows the page and
      // retries by itself 5 s later. The host stays full until the window shows, so that a
      // slow start (a busy machine, the Chinese glyphs) cannot take the page's 5 s.
      {"page02_host_full",
       "the host rejected us: RejectReason(3)",
       {{HeardKind::Hello, reject(REJECT_FULL, {}, 2000), true, true}},
       {HOST_FULL_SPINNER},
       true},
      {"page03_cannot_play",
       "this GPU cannot decode the stream: UnsupportedDetail(2)",
       {{HeardKind::Hello, config_chroma_444(), true, false}},
       {}},
      // Small datagrams get through, 1200-byte ones never do: only the probes are answered, the
      // plain one as a host of this protocol answers it (wrong room: its token is zero).
      {"page05_large_packets",
       "answers small datagrams but not 1200-byte ones",
       {{HeardKind::ProbeHello, reject(REJECT_PROBE_HEARD), true, true},
        {HeardKind::UnsealedProbe, reject(REJECT_WRONG_ROOM), false, true}},
       {}},
      {"page12_unsupported",
       "the host rejected us: RejectReason(5) (detail 1; host protocol 2, app 0.1.0)",
       {{HeardKind::Hello, reject(REJECT_UNSUPPORTED, UNSUPPORTED_CODEC), true, false}},
       {}},
  };
}

bool updating_goldens() {
  const char* update = std::getenv("GLW_UPDATE_GOLDENS");
  return update != nullptr && std::string(update) == "1";
}

// Every pixel outside the masks within `tolerance` on every channel. Plain pointer loops: the
// suite looks at every viewer's snapshot a few times a second, in unoptimised builds too.
bool same_outside(const test::RgbaPicture& a, const test::RgbaPicture& b, const std::vector<MaskRect>& masks,
                  int tolerance = 2) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return false;
  std::vector<std::uint8_t> masked(static_cast<std::size_t>(a.width) * a.height, 0);
  for (const auto& m : masks) {
    for (int y = std::max(m.y, 0); y < std::min(m.y + m.h, a.height); ++y)
      for (int x = std::max(m.x, 0); x < std::min(m.x + m.w, a.width); ++x)
        masked[static_cast<std::size_t>(y) * a.width + x] = 1;
  }
  const std::uint8_t* p = a.rgba.data();
  const std::uint8_t* q = b.rgba.data();
  const std::uint8_t* skip = masked.data();
  for (const std::uint8_t* end = p + a.rgba.size(); p != end; p += 4, q += 4, ++skip) {
    if (*skip != 0) continue;
    for (int c = 0; c < 4; ++c) {
      const int d = int{p[c]} - int{q[c]};
      if (d > tolerance || d < -tolerance) return false;
    }
  }
  return true;
}

// Pixels of the primary button's accent fill (238, 184, 196): only "Try again" has it on a
// failure page.
long accent_pixels(const test::RgbaPicture& p) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
    n += std::abs(p.rgba[i] - 238) <= 3 && std::abs(p.rgba[i + 1] - 184) <= 3 && std::abs(p.rgba[i + 2] - 196) <= 3;
  return n;
}

// Pixels of the page card's fill (34, 34, 34).
long card_pixels(const test::RgbaPicture& p) {
  long n = 0;
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4)
    n += p.rgba[i] == 34 && p.rgba[i + 1] == 34 && p.rgba[i + 2] == 34;
  return n;
}

// One viewer with its fake host, from start to its page.
struct PageRun {
  const PageCase* page = nullptr;
  std::string lang;
  std::string name;  // the golden's name: page03_cannot_play_zh
  test::TempDir dir;
  std::unique_ptr<test::ScriptedHost> host;
  std::unique_ptr<test::WatchedProcess> viewer;
  // Filled as the run goes.
  std::optional<std::chrono::steady_clock::time_point> cue_seen;
  std::optional<test::RgbaPicture> previous;    // the last different snapshot (update mode)
  std::chrono::steady_clock::time_point previous_since;
  bool settled = false;                          // the snapshot in `settled_png()` shows the page
  std::chrono::steady_clock::duration took{};    // from the start to the page
  bool finished = false;
  bool ended_early = false;                      // the viewer is gone already (and reaped)
  std::string failure;
  int exit_code = -1;
  std::vector<test::Heard> heard;
  std::string err;

  fs::path snapshot() const { return dir / "page.png"; }
  fs::path settled_png() const { return dir / "settled.png"; }
};

void start(PageRun& run) {
  const fs::path data = run.dir / "data";
  fs::create_directories(data / "glintway");
  test::write_text(data / "glintway" / "config.ini", "lang = " + run.lang + "\n");
  // A token of the test's choosing; the fake host derives the share's keys from it.
  ShareToken token;
  for (std::size_t i = 0; i < token.bytes.size(); ++i) token.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  run.host = std::make_unique<test::ScriptedHost>(token, run.page->script);
  if (!run.host->error().empty()) {
    run.failure = run.host->error();
    run.finished = true;
    return;
  }
  // The child takes the environment as it is at its start.
  test::set_env("LOCALAPPDATA", data.string());
  test::set_env("XDG_DATA_HOME", (run.dir / "xdg-data").string());
  test::set_env("XDG_CONFIG_HOME", (run.dir / "xdg-config").string());
  test::set_env("GLW_SNAPSHOT", run.snapshot().string());
  run.viewer = std::make_unique<test::WatchedProcess>(run.dir / "viewer-err.txt", GLW_PROGRAM,
                                                      std::vector<std::string>{run.host->direct_link()});
  if (!run.viewer->started()) {
    run.failure = "the viewer did not start";
    run.finished = true;
  }
}

// One look at a run: does its snapshot show the page?
void poll(PageRun& run, const std::optional<test::RgbaPicture>& golden) {
  const auto now = std::chrono::steady_clock::now();
  if (run.page->quiet_once_shown && fs::exists(run.snapshot())) run.host->go_quiet();
  if (!run.cue_seen && run.viewer->err().find(run.page->cue) != std::string::npos) run.cue_seen = now;
  // Against a golden every snapshot counts: the log may lag behind the window under load, and
  // the host-full page stays only until the viewer's own retry 5 s later. Without a golden,
  // only snapshots after the viewer has logged the failure.
  if (!golden && !run.cue_seen) return;
  // A whole file: the viewer replaces the snapshot by renaming a finished one over it.
  std::error_code ec;
  fs::copy_file(run.snapshot(), run.dir / "taken.png", fs::copy_options::overwrite_existing, ec);
  if (ec) return;
  auto taken = test::read_png_rgba(run.dir / "taken.png");
  if (!taken) return;
  bool settled = false;
  if (golden) {
    settled = same_outside(*taken, *golden, run.page->masks);
  } else {
    // The page is there once the snapshot shows the card and has stayed the same for 1 s: a
    // changed page is drawn twice at once (its first frame sizes the card from the page
    // before), and a busy machine may hold the second frame back for a while. The host-full
    // page lasts only until the viewer's retry 5 s later: rewrite goldens on a quiet machine,
    // and look at every one.
    if (!run.previous || !same_outside(*taken, *run.previous, run.page->masks, 0)) {
      run.previous = std::move(taken);
      run.previous_since = now;
    } else {
      settled = now - run.previous_since >= 1s && card_pixels(*taken) > 0;
    }
  }
  if (settled) {
    fs::rename(run.dir / "taken.png", run.settled_png(), ec);
    run.settled = !ec;
  }
}

void finish(PageRun& run) {
  run.finished = true;
  if (const char* keep = std::getenv("GLW_SNAPSHOT_DIR"); keep != nullptr && fs::exists(run.settled_png())) {
    fs::create_directories(keep);
    std::error_code ec;
    fs::copy_file(run.settled_png(), fs::path(keep) / (run.name + ".png"), fs::copy_options::overwrite_existing, ec);
  }
}

// Ctrl+C to every viewer at once, then what each heard and said.
void stop_all(const std::vector<std::unique_ptr<PageRun>>& runs) {
  std::vector<std::thread> stoppers;
  for (const auto& run : runs) {
    if (!run->viewer || !run->viewer->started() || run->ended_early) continue;
    stoppers.emplace_back([&r = *run] {
      r.exit_code = r.viewer->interrupt_and_wait(30s);
      r.err = r.viewer->err();
      r.heard = r.host->heard();
    });
  }
  for (auto& t : stoppers) t.join();
}

class ViewerScriptedPages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("GLW_TEST_XVFB") == nullptr) return;
    // The pointer rests in the screen's middle, where the viewers' windows are: move it away
    // so that no button is drawn hovered.
    setup_error_ = test::run_child("/usr/bin/xdotool", {"mousemove", "0", "0"}).exit_code == 0
                       ? ""
                       : "xdotool could not move the pointer";
    test::set_env("LIBGL_ALWAYS_SOFTWARE", "1");
    test::set_env("GLW_SIGNAL", "http://127.0.0.1:9/");  // a direct link never asks; nothing answers there
    static const std::vector<PageCase> cases = page_cases();
    const auto started = std::chrono::steady_clock::now();
    for (const PageCase& page : cases) {
      for (const char* lang : {"en", "zh"}) {
        auto run = std::make_unique<PageRun>();
        run->page = &page;
        run->lang = lang;
        run->name = std::string(page.golden) + "_" + lang;
        start(*run);
        runs_.push_back(std::move(run));
      }
    }
    std::vector<std::optional<test::RgbaPicture>> goldens;
    for (const auto& run : runs_)
      goldens.push_back(updating_goldens() ? std::nullopt
                                           : test::read_png_rgba(test::golden_dir() / (run->name + ".png")));
    // Generous: the slowest pages take the viewer's 10-second search plus its start.
    const auto give_up = started + 120s;
    for (int turn = 0;; ++turn) {
      bool all_done = true;
      for (std::size_t i = 0; i < runs_.size(); ++i) {
        PageRun& run = *runs_[i];
        if (run.finished) continue;
        // Now and then: has the viewer ended on its own? (The look costs a 20 ms nap.)
        if (turn % 8 == 7) {
          if (const int code = run.viewer->wait(1ms); code != -1) {
            run.failure = "the viewer ended (exit code " + std::to_string(code) + ") before its page was seen";
            run.ended_early = true;
            run.exit_code = code;
            run.err = run.viewer->err();
            finish(run);
            continue;
          }
        }
        poll(run, goldens[i]);
        if (run.settled) {
          run.took = std::chrono::steady_clock::now() - started;
          finish(run);
        } else {
          all_done = false;
        }
      }
      if (all_done) break;
      if (std::chrono::steady_clock::now() > give_up) {
        for (auto& run : runs_) {
          if (run->finished) continue;
          run->failure =
              run->cue_seen ? "the snapshot never showed the golden page" : "the viewer never logged the failure";
          // Keep the last snapshot for the comparison's message.
          std::error_code ec;
          fs::copy_file(run->snapshot(), run->settled_png(), fs::copy_options::overwrite_existing, ec);
          finish(*run);
        }
        break;
      }
      std::this_thread::sleep_for(250ms);
    }
    stop_all(runs_);
    for (const auto& run : runs_) {
      if (run->settled)
        std::printf("%s: shown after %.1f s\n", run->name.c_str(), std::chrono::duration<double>(run->took).count());
    }
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("all viewers: %.1f s of CPU in %.1f s\n",
                static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                    (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }

  static void TearDownTestSuite() { runs_.clear(); }

  void SetUp() override {
    if (std::getenv("GLW_TEST_XVFB") == nullptr)
      GTEST_SKIP() << "runs only under its own Xvfb (ctest -R viewer_scripted_pages)";
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
  }

  // The page in both languages matches its golden, and the viewer then stops cleanly.
  static std::vector<const PageRun*> check_page(const std::string& golden) {
    std::vector<const PageRun*> found;
    for (const auto& run : runs_) {
      if (run->page->golden != golden) continue;
      found.push_back(run.get());
      SCOPED_TRACE(run->name);
      EXPECT_EQ(run->failure, "") << run->err;
      EXPECT_TRUE(test::matches_golden(run->settled_png(), run->name, run->page->masks));
      EXPECT_EQ(run->exit_code, 0) << run->err;
    }
    EXPECT_EQ(found.size(), 2u);
    return found;
  }

  static inline std::vector<std::unique_ptr<PageRun>> runs_;
  static inline std::string setup_error_;
};

TEST_F(ViewerScriptedPages, AnUnsealedRejectOfProtocol3ShowsTheVersionPageWithoutTryAgain) {
  for (const PageRun* run : check_page("page01_version")) {
    const auto shot = test::read_png_rgba(run->settled_png());
    ASSERT_TRUE(shot.has_value()) << run->name;
    EXPECT_EQ(accent_pixels(*shot), 0) << run->name << ": a primary button is on the page";
  }
}

TEST_F(ViewerScriptedPages, AHostThatIsFullOnceAndThenSilentShowsTheHostFullPage) { check_page("page02_host_full"); }

TEST_F(ViewerScriptedPages, AConfigBeyondTheDecoderIsRefusedWithTwoByesBeforeTheCannotPlayPage) {
  for (const PageRun* run : check_page("page03_cannot_play")) {
    SCOPED_TRACE(run->name);
    std::vector<test::Heard> byes;
    for (const auto& heard : run->heard)
      if (heard.size == 40) byes.push_back(heard);  // a sealed Bye: 8 bytes inside, 32 around them
    ASSERT_EQ(byes.size(), 2u);
    for (const auto& bye : byes) {
      ASSERT_EQ(bye.kind, HeardKind::Bye);
      EXPECT_EQ(std::get<Bye>(*bye.message), (Bye{BYE_UNSUPPORTED, UNSUPPORTED_CHROMA}));
    }
    // The viewer waits 10 ms between them; the kernel's arrival stamps leave the fake host's own
    // scheduling out, and only a lower bound is checked (a busy machine may stretch the gap).
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(byes[1].arrival - byes[0].arrival).count(), 9'500);
  }
}

TEST_F(ViewerScriptedPages, AHostThatAnswersOnlyTheProbesShowsTheLargePacketsPage) {
  check_page("page05_large_packets");
}

TEST_F(ViewerScriptedPages, ASealedRejectUnsupportedShowsSomethingWentWrongWithTryAgain) {
  for (const PageRun* run : check_page("page12_unsupported")) {
    const auto shot = test::read_png_rgba(run->settled_png());
    ASSERT_TRUE(shot.has_value()) << run->name;
    EXPECT_GT(accent_pixels(*shot), 0) << run->name << ": no Try again";
  }
}

}  // namespace
}  // namespace glw
