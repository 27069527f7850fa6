// The tray's single-instance mark on Linux belongs to its user alone. Another local user can bind
// any abstract socket name and make folders of its own, but cannot write in this user's folders:
// neither a socket at the name the mark could be guessed by, nor a folder of that user's given as
// XDG_RUNTIME_DIR, keeps the tray from starting or gets the later start's request. A mark left
// by a tray that crashed does not keep the next one from starting either.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/single_instance.hpp"
#include "program_fixture.hpp"

namespace glw {
namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

sockaddr_un unix_address(const std::string& path, bool abstract, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t at = abstract ? 1 : 0;
  std::memcpy(addr.sun_path + at, path.data(), std::min(path.size(), sizeof addr.sun_path - 1 - at));
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
  return addr;
}

// A process of the user nobody that takes every name it can before the tray starts: the abstract
// socket the mark could be guessed by, and a lock (held) and a listening socket at the mark's
// file names in a folder of its own. It counts the connections made to it until it is let go.
class Squatter {
 public:
  Squatter(const std::string& abstract_name, const std::string& lock_path, const std::string& socket_path) {
    socklen_t abstract_len = 0, file_len = 0;
    const sockaddr_un abstract = unix_address(abstract_name, true, abstract_len);
    const sockaddr_un file = unix_address(socket_path, false, file_len);
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // System calls only from here: this is a copy of a process with threads.
      ::close(ready[0]);
      ::close(go[1]);
      char status = 'u';
      if (::setgroups(0, nullptr) == 0 && ::setgid(NOGROUP) == 0 && ::setuid(NOBODY) == 0 && ::getuid() == NOBODY) {
        status = 'b';
        const int a = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int f = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
        if (::bind(a, reinterpret_cast<const sockaddr*>(&abstract), abstract_len) == 0 && ::listen(a, 8) == 0 &&
            ::bind(f, reinterpret_cast<const sockaddr*>(&file), file_len) == 0 && ::listen(f, 8) == 0 && lock >= 0 &&
            ::flock(lock, LOCK_EX) == 0)
          status = 'r';
        (void)!::write(ready[1], &status, 1);
        char byte;
        (void)!::read(go[0], &byte, 1);  // until the test lets go
        char count = 0;
        for (const int fd : {a, f})
          while (::accept(fd, nullptr, nullptr) >= 0) ++count;
        (void)!::write(ready[1], &count, 1);
      } else {
        (void)!::write(ready[1], &status, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    ready_ = ready[0];
    go_ = go[1];
    if (pid_ < 0 || ::read(ready_, &status_, 1) != 1) status_ = '?';
  }
  ~Squatter() { connections(); }

  // 'r': everything taken; 'u': could not become nobody; 'b': a name was taken already.
  char status() const { return status_; }
  // Lets the squatter go: the connections anybody made to it.
  int connections() {
    if (pid_ <= 0) return -1;
    ::close(go_);
    char count = -1;
    if (status_ == 'r' && ::read(ready_, &count, 1) != 1) count = -1;
    ::close(ready_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return count;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1, go_ = -1;
  char status_ = '?';
};

TEST_F(ProgramTest, AnotherUserCannotTakeTheTraysMarkNorAnswerForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a process as the user nobody";
  // A display name of the test's own, so that no real tray's mark is touched.
  const std::string display = ":glw-mark-" + std::to_string(std::random_device()());
  test::ScopedEnv display_env("DISPLAY", display);
  // XDG_RUNTIME_DIR names a folder of nobody's, where nobody put files at the mark's names.
  const fs::path theirs = dir / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), NOBODY, NOGROUP), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", theirs.string());
  // The fallback folder goes below the test's own folder too.
  test::ScopedEnv cache_env("XDG_CACHE_HOME", (dir / "cache").string());
  const std::string base = (theirs / ("Local_glintway.tray._" + display.substr(1))).string();
  Squatter squatter(std::string(TRAY_INSTANCE_NAME) + "/" + std::to_string(::getuid()) + "/" + display, base + ".lock",
                    base + ".sock");
  ASSERT_EQ(squatter.status(), 'r') << "the squatter could not take its names";

  // The tray starts as the first instance: it registers the scheme and runs.
  const ChildRun first = probe({});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_FALSE(contains(first.log, "already running")) << first.log;
  EXPECT_TRUE(contains(first.log, "glw:// links now open ")) << first.log;

  // A later start hands over to this user's tray, never to the squatter.
  {
    auto tray = acquire_single_instance(TRAY_INSTANCE_NAME);
    ASSERT_TRUE(tray.has_value());
    const ChildRun second = probe({});
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(contains(second.log, line("INFO", "main", "already running; showing that one"))) << second.log;
    EXPECT_FALSE(contains(second.log, "WARN")) << second.log;
    EXPECT_TRUE(tray->take_show_request());
  }
  EXPECT_EQ(squatter.connections(), 0) << "a start talked to the other user's socket";
}

// A tray that crashed leaves its mark's files behind; the next start takes them over.
TEST_F(ProgramTest, ACrashedTraysMarkDoesNotKeepTheNextOneFromStarting) {
  const std::string display = ":glw-crash-" + std::to_string(std::random_device()());
  test::ScopedEnv display_env("DISPLAY", display);
  test::ScopedEnv cache_env("XDG_CACHE_HOME", (dir / "cache").string());
  test::set_env("GLW_PROBE_CRASH", "fault");
  const ChildRun crashed = probe({});
  test::unset_env("GLW_PROBE_CRASH");
  ASSERT_NE(crashed.exit_code, 0) << crashed.log;
  const ChildRun next = probe({});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_FALSE(contains(next.log, "already running")) << next.log;
  auto tray = acquire_single_instance(TRAY_INSTANCE_NAME);
  ASSERT_TRUE(tray.has_value());
  EXPECT_TRUE(request_show_instance(TRAY_INSTANCE_NAME));
  EXPECT_TRUE(tray->take_show_request());
}

}  // namespace
}  // namespace glw
#endif
