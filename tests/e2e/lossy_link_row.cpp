#include "e2e/lossy_link_row.hpp"

#include <signal.h>

#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "proto/invite.hpp"
#include "support/test_env.hpp"

namespace glw::test {
namespace {

using namespace std::chrono_literals;

// Generous on two busy processors: a host names its link at once, and a viewer's picture flows
// within its own limit for the window's textures (10 s).
constexpr auto START_LIMIT = 60s;
// Two host lines come 20 s after the join; the third (see watched_enough) 30 s after.
constexpr auto WATCH_LIMIT = 90s;
// A program's end takes a while on a busy machine (the sanitizers look for leaks at exit).
constexpr auto END_LIMIT = 60s;
// Datagrams to the viewer that say its picture flows (the Config and the Pongs are a handful).
constexpr std::uint64_t FLOWING = 100;
// Backstops, should the test itself die and leave its programs behind.
constexpr const char* HOST_SECONDS = "300";
constexpr const char* VIEWER_SECONDS = "240";

std::optional<std::string> line_after(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return std::nullopt;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

LossyLinkRow::LossyLinkRow(LossyLinkRowSpec spec, std::filesystem::path dir, std::string no_sound)
    : spec_(std::move(spec)), dir_(std::move(dir)), no_sound_(std::move(no_sound)) {}

std::string LossyLinkRow::host_log() const { return log_of(dir_ / "host"); }
std::string LossyLinkRow::viewer_log() const { return log_of(dir_ / "viewer" / "appdata"); }
std::string LossyLinkRow::host_err() const { return host_ ? host_->err() : ""; }
std::string LossyLinkRow::viewer_err() const { return viewer_ ? viewer_->err() : ""; }

void LossyLinkRow::enter(Stage stage) {
  stage_ = stage;
  stage_start_ = std::chrono::steady_clock::now();
}

bool LossyLinkRow::stage_older_than(std::chrono::seconds limit) const {
  return std::chrono::steady_clock::now() - stage_start_ > limit;
}

void LossyLinkRow::fail(std::string why) {
  failure_ = std::move(why);
  stop_viewer();
}

void LossyLinkRow::start() {
  std::filesystem::create_directories(dir_ / "host");
  std::vector<std::string> args{"LOCALAPPDATA=" + (dir_ / "host").string(), "PULSE_SERVER=" + no_sound_, GLW_PROGRAM,
                                "--bind", "127.0.0.1", "--port", "0", "--no-audio", "--duration", HOST_SECONDS};
  if (spec_.fec) {
    args.push_back("--fec");
    args.push_back(std::to_string(*spec_.fec));
  }
  host_ = std::make_unique<WatchedProcess>(dir_ / "host-err.txt", "/usr/bin/env", args);
  enter(Stage::HostStarting);
}

void LossyLinkRow::start_viewer(const std::string& invite_link) {
  const auto invite = parse_invite(invite_link);
  if (!invite || !invite->direct) return fail("the host's link is not a direct link: " + invite_link);
  LossyLinkSettings link;
  link.loss_percent = spec_.loss_percent;
  link.delay = spec_.jitter ? 20ms : 10ms;
  link.jitter = spec_.jitter ? 4ms : 0ms;
  link.seed = spec_.seed;
  relay_ = std::make_unique<LossyRelay>(invite->direct->port, link);
  if (!relay_->error().empty()) return fail("relay: " + relay_->error());
  screen_ = std::make_unique<PrivateXvfb>("1280x720x24");
  if (screen_->display().empty()) return fail("the viewer's Xvfb did not start");
  std::vector<std::string> args = screen_->program_env(dir_ / "viewer");
  args.push_back("PULSE_SERVER=" + no_sound_);
  args.push_back(GLW_PROGRAM);
  args.push_back(format_direct_link(SocketAddr::v4(IpAddr::v4_loopback(), relay_->viewer_port()), invite->token));
  args.push_back("--duration");
  args.push_back(VIEWER_SECONDS);
  viewer_ = std::make_unique<WatchedProcess>(dir_ / "viewer-err.txt", "/usr/bin/env", args);
  enter(Stage::ViewerStarting);
}

// The viewer ended, or stopped watching (an error page).
bool LossyLinkRow::viewer_gave_up() {
  return viewer_->exit_code() || viewer_log().find(" ERROR ") != std::string::npos;
}

// Two host lines for this viewer and one viewer line are in, or cannot come: the host's third
// line is in (the viewer's is due 10 s after the join, the host's third 30 s after), or a
// program gave up.
bool LossyLinkRow::watched_enough() {
  const std::size_t host_lines = count_of(host_log(), fmt::format("viewer 127.0.0.1:{}: loss ", relay_->host_side_port()));
  if (host_lines >= 2 && viewer_log().find(" datagrams in the last 10 s") != std::string::npos) return true;
  return host_lines >= 3 || viewer_gave_up() || host_->exit_code();
}

void LossyLinkRow::stop_viewer() {
  if (viewer_ && !viewer_->exit_code()) ::kill(viewer_->pid(), SIGINT);
  enter(Stage::Ending);
}

void LossyLinkRow::end() {
  if (stage_ == Stage::Waiting) {
    stage_ = Stage::Done;
  } else if (stage_ != Stage::Ending && stage_ != Stage::Done) {
    fail("the test ran out of time");
  }
}

void LossyLinkRow::step() {
  switch (stage_) {
    case Stage::Waiting:
    case Stage::Done:
      return;
    case Stage::HostStarting:
      if (const auto link = line_after(host_->err(), "invite link: ")) return start_viewer(*link);
      if (host_->exit_code() || stage_older_than(START_LIMIT)) fail("no invite link from the host");
      return;
    case Stage::ViewerStarting:
      // A viewer that gives up still lets the row be watched: the checks say what is missing.
      if (relay_->to_viewer().forwarded >= FLOWING || viewer_gave_up()) return enter(Stage::Watching);
      if (stage_older_than(START_LIMIT)) fail("the picture did not flow");
      return;
    case Stage::Watching:
      if (watched_enough() || stage_older_than(WATCH_LIMIT)) stop_viewer();
      return;
    case Stage::Ending:
      // The viewer first, so that it says goodbye to a host that is still there.
      if (viewer_ && !viewer_ended_) {
        if (const auto code = viewer_->exit_code()) {
          viewer_code_ = *code;
        } else if (stage_older_than(END_LIMIT)) {
          ::kill(viewer_->pid(), SIGKILL);
          viewer_->wait(END_LIMIT);
        } else {
          return;
        }
        viewer_ended_ = true;
      }
      if (!host_asked_) {
        if (!host_->exit_code()) ::kill(host_->pid(), SIGINT);
        host_asked_ = true;
        enter(Stage::Ending);
      }
      if (const auto code = host_->exit_code()) {
        host_code_ = *code;
      } else if (stage_older_than(END_LIMIT)) {
        ::kill(host_->pid(), SIGKILL);
        host_->wait(END_LIMIT);
      } else {
        return;
      }
      return enter(Stage::Done);
  }
}

}  // namespace glw::test
