// Linux: the X11 capture's errors name the display and say what is wrong with it. Each test
// starts an Xvfb of its own, which it may take away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/outputs.hpp"
#include "platform/screen_capture.hpp"
#include "support/hang_guard.hpp"

namespace glw {
namespace {

using Clock = std::chrono::steady_clock;

// An Xvfb with one screen of `screen` ("WxHxD") at a display number it picks itself, named by
// DISPLAY while it lives.
class OwnXvfb {
 public:
  explicit OwnXvfb(const std::string& screen) {
    if (const char* before = std::getenv("DISPLAY")) before_ = before;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(fds[0]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    const auto give_up = Clock::now() + test::HANG_GUARD;
    while (pid_ > 0 && !number.ends_with("\n") && Clock::now() < give_up) {
      pollfd fd{fds[0], POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.ends_with("\n")) {
      display_ = ":" + number.substr(0, number.size() - 1);
      ::setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~OwnXvfb() {
    stop();
    if (before_) ::setenv("DISPLAY", before_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // ":N"; empty when the server did not come up.
  const std::string& display() const { return display_; }

  // Ends the server and waits until it is gone.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto give_up = Clock::now() + test::HANG_GUARD;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> before_;
};

std::string about(const std::string& display, const std::string& what) {
  return "X display \"" + display + "\" (named by DISPLAY): " + what;
}

// The capture reads 24- and 32-bit screens only; another depth is named in the error.
TEST(XDisplayErrors, ASixteenBitScreenIsRefusedWithItsDepth) {
  OwnXvfb xvfb("640x480x16");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value()) << outputs.error().text();
  ASSERT_FALSE(outputs->empty());
  auto capture = open_screen_capture((*outputs)[0]);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error().text(), about(xvfb.display(), "the screen is 16 bits deep; capture needs 24 or 32"));
}

// The X server goes away while the capture runs: the error says the connection was lost.
TEST(XDisplayErrors, AnXServerThatGoesAwayIsALostConnection) {
  OwnXvfb xvfb("640x480x24");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  auto outputs = enumerate_outputs();
  ASSERT_TRUE(outputs.has_value()) << outputs.error().text();
  ASSERT_FALSE(outputs->empty());
  auto capture = open_screen_capture((*outputs)[0]);
  ASSERT_TRUE(capture.has_value()) << capture.error().text();
  auto first = (*capture)->acquire(0);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  xvfb.stop();
  // The capture finds the closed connection at its next look; a few looks bound the wait.
  std::optional<std::string> error;
  for (int i = 0; i < 100 && !error; ++i) {
    auto result = (*capture)->acquire(10);
    if (!result) error = result.error().text();
  }
  ASSERT_TRUE(error.has_value()) << "the capture never saw the server go";
  EXPECT_EQ(*error, about(xvfb.display(), "the connection was lost"));
}

}  // namespace
}  // namespace glw
