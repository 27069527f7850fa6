// The viewer's failure pages from their real triggers, in English and in Chinese, each compared
// with a reviewed picture (tests/e2e/golden/). Every page is a real viewer process on the
// test's Xvfb display with folders, settings and a GLW_SNAPSHOT file of its own; the triggers
// are real too: real hosts (one stopped as by Ctrl+C, one killed), a closed port, and the
// loopback rendezvous service (a closed room, a room whose joins it answers with 500, the
// killed host's stale offer). The viewers run in waves as wide as the processors the test may
// use, since a viewer has limits of its own (10 s for its window's picture textures) that a
// crowd of viewers starting at once on a small machine would outwait.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keys.hpp"
#include "e2e/golden_png.hpp"
#include "e2e/watched_process.hpp"
#include "e2e/x_windows.hpp"
#include "net/http_url.hpp"
#include "net/net_servers.hpp"
#include "platform/http.hpp"
#include "proto/invite.hpp"
#include "proto/token_text.hpp"
#include "support/test_env.hpp"
#include "ui/theme.hpp"
#include "viewer/page_widgets.hpp"

namespace glw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A UDP port nothing listens on (the discard port), so the "no answer" page's address is the
// same on every run.
constexpr const char* CLOSED_PORT_ADDRESS = "127.0.0.1:9";

enum class Trigger {
  WrongToken,   // a direct link to a real host with another token
  ClosedPort,   // a direct link to a port nobody answers on
  StaleOffer,   // the room's link after its host was killed: the service still hands its offer out
  ClosedRoom,   // a room the service does not know
  JoinRefused,  // a room whose joins the service answers with 500
  HostKilled,   // watching when the host is killed
  HostEnded,    // watching when the host's --duration ends the share
};

struct PageCase {
  int page;
  const char* name;  // the page's name in the golden pictures' names
  Trigger trigger;
  const char* log;   // what the viewer's log says when the page comes up
};

const PageCase PAGES[] = {
    {0, "link_expired", Trigger::WrongToken, R"(ERROR +\S+ +the host rejected us: RejectReason\((1|7)\) )"},
    {4, "no_answer", Trigger::ClosedPort, R"(ERROR +\S+ +no answer from 127\.0\.0\.1:9 within 10 s\n)"},
    {6, "no_path", Trigger::StaleOffer, R"(ERROR +\S+ +no path to the host: none of its addresses answered within 10 s\n)"},
    {7, "not_shared", Trigger::ClosedRoom, R"(ERROR +\S+ +no such share at the Worker)"},
    {8, "service_unreachable", Trigger::JoinRefused, R"(ERROR +\S+ +the signaling service: the Worker answered 500\n)"},
    {9, "host_stopped_responding", Trigger::HostKilled, R"(ERROR +\S+ +the host went silent for 15 s\n)"},
    {10, "host_stopped_sharing", Trigger::HostEnded, R"(INFO +\S+ +the host ended the share \(ByeReason\(2\)\)\n)"},
};

ShareToken random_token() {
  std::random_device rd;
  ShareToken token;
  for (auto& b : token.bytes) b = static_cast<std::uint8_t>(rd());
  return token;
}

std::string join_link(const ShareToken& token) { return "glw://join/" + token_to_hex(token); }

bool updating_goldens() {
  const char* update = std::getenv("GLW_UPDATE_GOLDENS");
  return update != nullptr && std::string(update) == "1";
}

// A real program run with an environment of its own (the test's own stays untouched), first
// in line for the processor when `urgent` (and allowed to be).
std::unique_ptr<test::WatchedProcess> start_program(const fs::path& err, const std::vector<std::string>& env,
                                                    const std::vector<std::string>& args, bool urgent = false) {
  std::vector<std::string> all = {"-n", urgent ? "-10" : "0", "/usr/bin/env"};
  all.insert(all.end(), env.begin(), env.end());
  all.push_back(GLW_PROGRAM);
  all.insert(all.end(), args.begin(), args.end());
  // nice and env exec the program: the pid is the program's. Without the right to raise its
  // priority nice says so and runs it as it is.
  return std::make_unique<test::WatchedProcess>(err, "/usr/bin/nice", all);
}

// Which version of the snapshot file is there: it is replaced by a rename after every page frame.
struct FileStamp {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  off_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
}

// The golden comparison without its side effects, for polling until the page is up.
bool same_as_golden(const fs::path& snapshot, const std::string& name, int tolerance) {
  const auto got = test::read_png_rgba(snapshot);
  const auto want = test::read_png_rgba(test::golden_dir() / (name + ".png"));
  if (!got || !want || got->width != want->width || got->height != want->height) return false;
  for (std::size_t i = 0; i < got->rgba.size(); ++i) {
    if (std::abs(int{got->rgba[i]} - int{want->rgba[i]}) > tolerance) return false;
  }
  return true;
}

// Pixels of one colour (within 2 on each channel); -1 when the snapshot cannot be read.
long pixels_of(const fs::path& snapshot, Rgba colour) {
  const auto picture = test::read_png_rgba(snapshot);
  if (!picture) return -1;
  long n = 0;
  for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
    n += std::abs(picture->rgba[i] - colour.r) <= 2 && std::abs(picture->rgba[i + 1] - colour.g) <= 2 &&
         std::abs(picture->rgba[i + 2] - colour.b) <= 2;
  }
  return n;
}

// The primary button's fill: only "Try again" is primary on a failure page.
long primary_pixels(const fs::path& snapshot) { return pixels_of(snapshot, ACCENT_DARK); }
// The page's card: a window's first frame draws none.
long card_pixels(const fs::path& snapshot) { return pixels_of(snapshot, PAGE_CARD_FILL); }

constexpr int TOLERANCE = 2;

// Where the run is, on the test's output: the stages' times show where a slow run lost its time.
void progress(const char* stage) {
  static const auto start = SteadyClock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
  std::printf("[viewer_pages +%lld.%01lld s] %s\n", static_cast<long long>(ms / 1000),
              static_cast<long long>(ms % 1000 / 100), stage);
  std::fflush(stdout);
}

// One viewer showing one page in one language, from its start to its end.
struct PageViewer {
  const PageCase* page = nullptr;
  std::string lang;
  fs::path dir;
  std::unique_ptr<test::WatchedProcess> process;
  // Until its page is up.
  bool logged = false;
  std::optional<FileStamp> stamp;
  SteadyClock::time_point changed_at{};
  SteadyClock::time_point compared_at{};
  // Once its page is up (or the test gave up on it): what it showed, then how it ended.
  bool done = false;
  testing::AssertionResult matched = testing::AssertionFailure() << "the page never came up";
  long primary = -1;
  std::string err_at_page;
  int windows_closed = 0;
  std::optional<int> exit_code;

  std::string golden() const {
    return "page" + std::string(page->page < 10 ? "0" : "") + std::to_string(page->page) + "_" + page->name + "_" + lang;
  }
  fs::path snapshot() const { return dir / "snapshot.png"; }
  std::string err() const { return process->err(); }
  bool logs(const char* line) const { return std::regex_search(err(), std::regex(line)); }
};

class ViewerPages {
 public:
  explicit ViewerPages(const test::TempDir& root) : root_(root) {}

  // Both languages of a page, each in a viewer of its own (language set in its config.ini).
  void start(const PageCase& page, const std::string& link, const std::string& signal_url, bool urgent = false) {
    for (const char* lang : {"en", "zh"}) {
      auto v = std::make_unique<PageViewer>();
      v->page = &page;
      v->lang = lang;
      v->dir = root_ / v->golden();
      fs::create_directories(v->dir / "appdata" / "glintway");
      test::write_text(v->dir / "appdata" / "glintway" / "config.ini", "lang = " + v->lang + "\n");
      v->process = start_program(v->dir / "err.txt",
                                 {"LOCALAPPDATA=" + (v->dir / "appdata").string(),
                                  "XDG_DATA_HOME=" + (v->dir / "xdg-data").string(),
                                  "XDG_CONFIG_HOME=" + (v->dir / "xdg-config").string(),
                                  "GLW_SNAPSHOT=" + v->snapshot().string(), "GLW_SIGNAL=" + signal_url,
                                  "LIBGL_ALWAYS_SOFTWARE=1"},
                                 {link}, urgent);
      viewers_.push_back(std::move(v));
    }
  }

  std::vector<PageViewer*> of(Trigger trigger) {
    std::vector<PageViewer*> found;
    for (auto& v : viewers_) {
      if (v->page->trigger == trigger) found.push_back(v.get());
    }
    return found;
  }
  const std::vector<std::unique_ptr<PageViewer>>& all() const { return viewers_; }

  // Polls every viewer until its page is up: its log names the failure and its snapshot is the
  // golden picture (when updating the goldens: a card, and no new snapshot for 5 s; these
  // pages have no spinner, so a page that is up stays the same). Then its window is closed as a person
  // closes it. Returns when every viewer has ended, or when the pages' time and then the
  // exits' time are up.
  void run_to_the_end(SteadyClock::duration pages_limit, SteadyClock::duration exits_limit) {
    const auto pages_until = SteadyClock::now() + pages_limit;
    std::optional<SteadyClock::time_point> exits_until;
    for (;;) {
      const auto now = SteadyClock::now();
      bool running = false;
      bool all_done = true;
      for (auto& v : viewers_) {
        if (!v->done && (page_up(*v) || now > pages_until)) finish(*v);
        all_done = all_done && v->done;
        if (!v->exit_code) v->exit_code = v->process->exit_code();
        running = running || !v->exit_code;
      }
      if (!running) return;
      if (all_done && !exits_until) exits_until = now + exits_limit;
      if (exits_until && now > *exits_until) return;
      std::this_thread::sleep_for(100ms);
    }
  }

 private:
  bool page_up(PageViewer& v) {
    if (!v.logged) v.logged = v.logs(v.page->log);
    if (!v.logged) return false;
    const auto stamp = stamp_of(v.snapshot());
    if (!stamp) return false;
    const auto now = SteadyClock::now();
    // A new snapshot can keep the old one's inode, size and (coarse) time: on a mismatch the
    // picture is looked at again every second.
    const bool changed = stamp != v.stamp;
    if (changed) {
      v.stamp = stamp;
      v.changed_at = now;
    }
    if (updating_goldens()) return now - v.changed_at > 5s && card_pixels(v.snapshot()) > 10'000;
    if (!changed && now - v.compared_at < 1s) return false;
    v.compared_at = now;
    return same_as_golden(v.snapshot(), v.golden(), TOLERANCE);
  }

  void finish(PageViewer& v) {
    progress((v.golden() + (v.logged ? " is up" : ": given up")).c_str());
    v.done = true;
    v.err_at_page = v.err();
    v.matched = test::matches_golden(v.snapshot(), v.golden(), {}, TOLERANCE);
    v.primary = primary_pixels(v.snapshot());
    v.windows_closed = test::close_windows_of(v.process->pid());
  }

  const test::TempDir& root_;
  std::vector<std::unique_ptr<PageViewer>> viewers_;
};

// Polls until every viewer's log has the line; false at the limit.
bool wait_all_logged(const std::vector<PageViewer*>& viewers, const char* line, SteadyClock::duration limit) {
  const auto give_up = SteadyClock::now() + limit;
  for (;;) {
    bool all = true;
    for (const PageViewer* v : viewers) all = all && v->logs(line);
    if (all) return true;
    if (SteadyClock::now() > give_up) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// Polls until every watcher watches: its snapshot has stopped changing for a second after its
// join (a watch writes none), and it has not failed instead.
bool wait_all_watching(const std::vector<PageViewer*>& watchers, SteadyClock::duration limit) {
  const auto give_up = SteadyClock::now() + limit;
  std::vector<std::optional<FileStamp>> stamps(watchers.size());
  std::vector<SteadyClock::time_point> since(watchers.size(), SteadyClock::now());
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      if (watchers[i]->logs(R"(ERROR )")) {
        ADD_FAILURE() << watchers[i]->golden() << " failed instead of watching:\n" << watchers[i]->err();
        return false;
      }
      const auto stamp = stamp_of(watchers[i]->snapshot());
      if (stamp != stamps[i]) {
        stamps[i] = stamp;
        since[i] = SteadyClock::now();
      }
      all = all && SteadyClock::now() - since[i] > 1s;
    }
    if (all) return true;
    if (SteadyClock::now() > give_up) return false;
    std::this_thread::sleep_for(100ms);
  }
}

const PageCase& page_case(int page) {
  for (const auto& c : PAGES) {
    if (c.page == page) return c;
  }
  std::abort();
}

// How many host polls the service holds for the room now: one once the host's offer is there.
int held_polls(const std::string& room_hex) {
  auto connection = connect_http(test::NetServers::get().rendezvous_url());
  if (!connection) return -1;
  auto answer = connection->request(HttpMethod::Get, "/_held/" + room_hex, std::nullopt, 5s, new_cancel_handle());
  if (!answer || answer->status != 200) return -1;
  return std::atoi(std::string(answer->body.begin(), answer->body.end()).c_str());
}

std::string room_hex(const ShareToken& token) {
  const auto id = room_id_hex_chars(derive_room_keys(token));
  return std::string(id.begin(), id.end());
}

// A host paused (SIGSTOP) while its watchers start: their Hellos wait in its socket, and they
// join only once their windows are up or their search is close to its 10 s. A viewer gives its
// window 10 s after the join to make the picture's textures, and on a loaded machine with two
// cores a window can take longer than that to come up after a join that takes a moment.
class PausedHosts {
 public:
  void pause(test::WatchedProcess& host) {
    kill(host.pid(), SIGSTOP);
    paused_.push_back(&host);
  }
  void resume() {
    for (auto* host : paused_) kill(host->pid(), SIGCONT);
    paused_.clear();
  }
  ~PausedHosts() { resume(); }

 private:
  std::vector<test::WatchedProcess*> paused_;
};

// Polls until every watcher's window is up (it has drawn its first page, whose fonts take
// seconds to make on a slow machine, and until then it makes no textures), or one has looked
// for its host for 7 s.
void wait_for_windows_or_searches(const std::vector<PageViewer*>& watchers) {
  std::vector<std::optional<SteadyClock::time_point>> searching(watchers.size());
  const auto give_up = SteadyClock::now() + 60s;
  for (;;) {
    bool windows = true;
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      windows = windows && fs::exists(watchers[i]->snapshot());
      if (!searching[i] && watchers[i]->logs(R"(INFO +main +the decoder decodes )")) searching[i] = SteadyClock::now();
      if (searching[i] && SteadyClock::now() - *searching[i] > 7s) return;
    }
    if (windows || SteadyClock::now() > give_up) return;
    std::this_thread::sleep_for(100ms);
  }
}

// The processors this test may run on (taskset, a container's cpuset), not the machine's.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// The pages in their order, `per_wave` at a time.
std::vector<std::vector<const PageCase*>> waves_of(const std::vector<int>& pages, std::size_t per_wave) {
  std::vector<std::vector<const PageCase*>> waves;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i % per_wave == 0) waves.emplace_back();
    waves.back().push_back(&page_case(pages[i]));
  }
  return waves;
}

std::string names_of(const std::vector<const PageCase*>& wave) {
  std::string names;
  for (const PageCase* page : wave) names += (names.empty() ? "" : ", ") + std::string(page->name);
  return names;
}

TEST(ViewerPages, EveryFailurePageFromItsRealTriggerInEnglishAndChinese) {
  if (std::getenv("GLW_TEST_XVFB") == nullptr) GTEST_SKIP() << "runs only under its own Xvfb (ctest -R viewer_pages)";
  const auto& servers = test::NetServers::get();
  // Room links need the loopback STUN server: without it the program would ask public ones.
  const bool rooms = servers.port("stun_port").has_value() && servers.port("rendezvous_port").has_value();
  const std::string service = rooms ? servers.rendezvous_url() + "/" : std::string();
  const std::string nowhere = "http://127.0.0.1:9/";  // direct links never ask the service

  progress("start");
  // The pointer stays off the pages, so no button is drawn hovered.
  ASSERT_TRUE(test::move_pointer_to(0, 0)) << "no X display";

  test::TempDir root;
  ViewerPages viewers(root);

  // The hosts: one reached by its direct link, to be stopped as by Ctrl+C, and one in a room at
  // the service, to be killed. Neither has a --duration: each ends when the test ends it, after
  // every wave that needs it. Five frames a second of the test's screen keep them cheap.
  auto host_env = [&](const std::string& name, const std::string& signal) {
    fs::create_directories(root / name);
    return std::vector<std::string>{"LOCALAPPDATA=" + (root / name).string(), "GLW_SIGNAL=" + signal,
                                    "XDG_DATA_HOME=" + (root / name / "xdg").string()};
  };
  auto ending_host = start_program(root / "ending-host-err.txt", host_env("ending-host", nowhere),
                                   {"--bind", "127.0.0.1", "--port", "0", "--no-audio", "--fps", "5"});
  std::unique_ptr<test::WatchedProcess> killed_host;
  if (rooms) {
    killed_host = start_program(root / "killed-host-err.txt", host_env("killed-host", service),
                                {"--port", "0", "--no-audio", "--fps", "5"});
  }
  const auto direct = ending_host->wait_line("invite link: ", 30s);
  ASSERT_TRUE(direct.has_value()) << ending_host->err();
  const auto invite = parse_invite(*direct);
  ASSERT_TRUE(invite && invite->direct) << *direct;
  std::optional<Invite> room;
  if (rooms) {
    const auto link = killed_host->wait_line("invite link: ", 30s);
    ASSERT_TRUE(link.has_value()) << killed_host->err();
    room = parse_invite(*link);
    ASSERT_TRUE(room && !room->direct) << *link;
    const auto open = SteadyClock::now() + 30s;
    while (held_polls(room_hex(room->token)) < 1 && SteadyClock::now() < open) std::this_thread::sleep_for(50ms);
    ASSERT_GE(held_polls(room_hex(room->token)), 1) << "the room never opened\n" << killed_host->err();
  }
  progress("the hosts are sharing");

  // A room whose joins the service refuses.
  const ShareToken refused = random_token();
  if (rooms) {
    auto connection = connect_http(servers.rendezvous_url());
    ASSERT_TRUE(connection) << connection.error().text;
    const std::string status = "500";
    auto set = connection->request(HttpMethod::Post, "/_join_status/" + room_hex(refused),
                                   std::span(reinterpret_cast<const std::uint8_t*>(status.data()), status.size()),
                                   5s, new_cancel_handle());
    ASSERT_TRUE(set && set->status == 200) << "the fake service has no switch for refused joins";
  }
  // The ending host's address with another token.
  Invite wrong = *invite;
  for (auto& b : wrong.token.bytes) b = static_cast<std::uint8_t>(~b);

  // Both languages of a page, with the link and service its trigger needs. The watchers go
  // ahead of everything else on the machine: their windows must be up within 10 s of their join.
  auto start_page = [&](const PageCase& page) {
    switch (page.trigger) {
      case Trigger::WrongToken: viewers.start(page, format_invite(wrong), nowhere); break;
      case Trigger::ClosedPort:
        viewers.start(page, "glw://" + std::string(CLOSED_PORT_ADDRESS) + "/" + token_to_hex(random_token()), nowhere);
        break;
      case Trigger::StaleOffer: viewers.start(page, join_link(room->token), service); break;
      case Trigger::ClosedRoom: viewers.start(page, join_link(random_token()), service); break;
      case Trigger::JoinRefused: viewers.start(page, join_link(refused), service); break;
      case Trigger::HostKilled: viewers.start(page, join_link(room->token), service, true); break;
      case Trigger::HostEnded: viewers.start(page, *direct, nowhere, true); break;
    }
  };

  // A viewer starting under the sanitizers keeps a processor busy for seconds: a wave holds one
  // page (its two viewers) for every two processors the test may use, and the next wave starts
  // once the last one's viewers have shown their pages and ended.
  const int cores = usable_cores();
  const std::size_t pages_per_wave = static_cast<std::size_t>(std::max(1, cores / 2));
  progress(("waves of " + std::to_string(pages_per_wave) + " page(s) on " + std::to_string(cores) + " processor(s)").c_str());
  auto run_waves = [&](const std::vector<int>& pages) {
    for (const auto& wave : waves_of(pages, pages_per_wave)) {
      for (const PageCase* page : wave) start_page(*page);
      progress(("started: " + names_of(wave)).c_str());
      viewers.run_to_the_end(120s, 60s);
    }
  };

  // First the pages whose triggers need the hosts as they are: the ending host turns the wrong
  // token away.
  std::vector<int> first = {0, 4};
  if (rooms) first.insert(first.end(), {7, 8});
  run_waves(first);

  // Then the watchers, and under them their hosts end. A watcher's window has 10 s after the
  // join to make the picture's textures, the heaviest step of a start: a watch wave is one page
  // (its two viewers) on any machine.
  std::vector<int> watched = {10};
  if (rooms) watched.push_back(9);
  for (const auto& wave : waves_of(watched, 1)) {
    std::vector<PageViewer*> watchers;
    {
      // The hosts are paused while their watchers start: the Hellos wait in the hosts' sockets.
      PausedHosts paused;
      for (const PageCase* page : wave) {
        paused.pause(page->trigger == Trigger::HostEnded ? *ending_host : *killed_host);
        start_page(*page);
        for (PageViewer* v : viewers.of(page->trigger)) watchers.push_back(v);
      }
      progress(("started: " + names_of(wave)).c_str());
      wait_for_windows_or_searches(watchers);
      paused.resume();
      progress("the hosts go on");
      // Watching: joined, and no longer on the finding page (a watch writes no snapshots).
      ASSERT_TRUE(wait_all_logged(watchers, R"(INFO +main +joined )", 60s));
      ASSERT_TRUE(wait_all_watching(watchers, 30s));
    }
    progress("the watchers are watching");
    for (const PageCase* page : wave) {
      if (page->trigger == Trigger::HostEnded) {
        EXPECT_EQ(ending_host->interrupt_and_wait(30s), 0) << ending_host->err();
      } else {
        // Its offer stays at the service, so a later join gets addresses where nobody answers.
        kill(killed_host->pid(), SIGKILL);
        EXPECT_EQ(killed_host->wait(10s), -1);
      }
    }
    viewers.run_to_the_end(120s, 60s);
  }

  // Last, the killed host's stale offer.
  if (rooms) run_waves({6});
  progress("every page checked");

  for (const auto& v : viewers.all()) {
    SCOPED_TRACE(v->golden());
    EXPECT_TRUE(std::regex_search(v->err_at_page, std::regex(v->page->log))) << v->err_at_page;
    EXPECT_TRUE(v->matched);
    // "Try again" is on every page but the expired link's.
    if (v->page->page == 0) {
      EXPECT_EQ(v->primary, 0);
    } else {
      EXPECT_GT(v->primary, 500);
    }
    // Closing the window ends the viewer well, whatever page it shows.
    EXPECT_EQ(v->windows_closed, 1);
    EXPECT_EQ(v->exit_code, std::optional(0)) << v->err();
    const std::string log = test::log_of(v->dir / "appdata");
    EXPECT_NE(log.find(" INFO  render         window closed\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" INFO  main           done\n")) << log;
  }
  if (!rooms) GTEST_SKIP() << "the pages of room links (6, 7, 8, 9) need " << servers.skip_reason("stun_port");
}

}  // namespace
}  // namespace glw
