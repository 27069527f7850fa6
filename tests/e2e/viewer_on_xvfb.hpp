// The real viewer on an Xvfb display of its own (1920x1080, its window the centred 960x540),
// with private data and desktop folders, driven by xdotool as a person would: keys, clicks and
// drags reach it through the X server. The display names itself first, so that the test can
// send input to it and take its screen.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/watched_process.hpp"
#include "support/child_process.hpp"
#include "support/stored_png.hpp"
#include "support/test_env.hpp"

namespace glw::test {

// The window on the viewer's screen.
inline constexpr int VIEWER_WINDOW_X = 480, VIEWER_WINDOW_Y = 270, VIEWER_WINDOW_W = 960, VIEWER_WINDOW_H = 540;

// Polls `done` every 50 ms until it holds or `limit` passes; the verdict.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ViewerOnXvfb {
 public:
  // `dir` holds the viewer's folders, its standard error and the page snapshot (snapshot.png).
  // `env` adds NAME=value entries; nothing of the test's own environment is changed, so viewers
  // may start from several threads at once.
  ViewerOnXvfb(const std::filesystem::path& dir, const std::vector<std::string>& viewer_args,
               const std::vector<std::string>& env = {})
      : dir_(dir) {
    for (const char* sub : {"appdata", "xdg-data", "xdg-config"}) std::filesystem::create_directories(dir / sub);
    std::vector<std::string> args{"LOCALAPPDATA=" + (dir / "appdata").string(),
                                  "XDG_DATA_HOME=" + (dir / "xdg-data").string(),
                                  "XDG_CONFIG_HOME=" + (dir / "xdg-config").string(),
                                  "GLW_SNAPSHOT=" + snapshot_path().string(),
                                  "LIBGL_ALWAYS_SOFTWARE=1"};
    args.insert(args.end(), env.begin(), env.end());
    // The shell's own id is the viewer's once it execs.
    const std::string script = "echo \"$DISPLAY $XAUTHORITY $$\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; shift; exec \"$@\"";
    for (const std::string& a :
         {std::string("/usr/bin/xvfb-run"), std::string("-a"), std::string("-s"), std::string("-screen 0 1920x1080x24 -noreset"),
          std::string("/bin/sh"), std::string("-c"), script, std::string("sh"), (dir / "display.txt").string(),
          std::string(GLW_PROGRAM)})
      args.push_back(a);
    args.insert(args.end(), viewer_args.begin(), viewer_args.end());
    process_.emplace(dir / "viewer-err.txt", "/usr/bin/env", args);
  }

  // A viewer left running by a failed test is ended first, so that xvfb-run can close its display.
  ~ViewerOnXvfb() {
    if (ended_ || viewer_pid_ <= 0 || wait(std::chrono::milliseconds(0)) != -1) return;
    ::kill(viewer_pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  ViewerOnXvfb(const ViewerOnXvfb&) = delete;
  ViewerOnXvfb& operator=(const ViewerOnXvfb&) = delete;

  bool started() const { return process_->started(); }
  // Waits until the display has named itself.
  bool wait_for_display(std::chrono::milliseconds limit) {
    return poll_until(
        [&] {
          std::istringstream(read_text(dir_ / "display.txt")) >> display_ >> xauthority_ >> viewer_pid_;
          return !display_.empty();
        },
        limit);
  }

  // xdotool on the viewer's display; the exit code.
  int xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_, "/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return run_child("/usr/bin/env", all).exit_code;
  }

  // The viewer's window as the screen shows it, 8-bit RGB rows; empty when it could not be taken.
  std::vector<std::uint8_t> window_pixels() const {
    const auto raw = dir_ / "window.rgb";
    if (!take_window("rgb:" + raw.string())) return {};
    const std::string bytes = read_text(raw);
    if (bytes.size() != std::size_t{VIEWER_WINDOW_W} * VIEWER_WINDOW_H * 3) return {};
    return {bytes.begin(), bytes.end()};
  }
  // Keeps a picture of the window for people to look at.
  void keep_window_picture(const std::filesystem::path& png) const { take_window(png.string()); }

  std::filesystem::path snapshot_path() const { return dir_ / "snapshot.png"; }
  std::optional<StoredPng> snapshot() const { return read_stored_png(snapshot_path()); }
  std::filesystem::path data_dir() const { return dir_ / "appdata" / "glintway"; }
  std::string log() const { return log_of(dir_ / "appdata"); }
  std::string err() const { return process_->err(); }
  // The exit code of xvfb-run, which is the viewer's; -1 while it runs. Once only.
  int wait(std::chrono::milliseconds limit) {
    const int code = process_->wait(limit);
    ended_ = ended_ || code != -1;
    return code;
  }

 private:
  // The window's part of the screen, written by ImageMagick to `target` (a file or "rgb:file").
  bool take_window(const std::string& target) const {
    const std::string crop = std::to_string(VIEWER_WINDOW_W) + "x" + std::to_string(VIEWER_WINDOW_H) + "+" +
                             std::to_string(VIEWER_WINDOW_X) + "+" + std::to_string(VIEWER_WINDOW_Y);
    return run_child("/usr/bin/env", {"XAUTHORITY=" + xauthority_, "/usr/bin/import", "-display", display_, "-window",
                                      "root", "-crop", crop, "-depth", "8", target})
               .exit_code == 0;
  }

  std::filesystem::path dir_;
  std::optional<WatchedProcess> process_;
  std::string display_, xauthority_;
  pid_t viewer_pid_ = -1;
  bool ended_ = false;
};

// A loopback UDP socket that counts what reaches it: a host that must never be called.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return port_; }
  // Datagrams that arrived so far.
  int received() const {
    int n = 0;
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace glw::test
