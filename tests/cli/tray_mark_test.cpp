// The tray's single-instance mark on Linux belongs to its user alone. Another local user can bind
// any abstract socket name and make folders of its own, but cannot write in this user's folders:
// neither a socket at the name the mark could be guessed by, nor a folder of that user's given as
// XDG_RUNTIME_DIR or as the cache folder, keeps the tray from starting or gets a later start's
// request. A mark left by a tray that crashed does not keep the next one from starting either.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "platform/single_instance.hpp"
#include "program_fixture.hpp"
#include "support/own_user.hpp"
#include "tray_on_display.hpp"

namespace glw {
namespace {

sockaddr_un unix_address(const std::string& path, bool abstract, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t at = abstract ? 1 : 0;
  std::memcpy(addr.sun_path + at, path.data(), std::min(path.size(), sizeof addr.sun_path - 1 - at));
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
  return addr;
}

// A listening socket at `addr` that everybody may connect to; -1 when it could not be made.
// System calls only: it runs in a copy of a process with threads.
int listen_open_to_all(const sockaddr_un& addr, socklen_t len, const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) return -1;
  if (path != nullptr && ::chmod(path, 0777) != 0) return -1;
  return fd;
}

// A process of another user's that takes every name it can before the tray starts: the abstract
// socket the mark could be guessed by (when named), and a lock (held) and a listening socket at
// the mark's file names in a folder of its own. Asked to, it puts a new socket at the name, as
// the owner of the folder may. It counts the connections made to it until it is let go.
class Squatter {
 public:
  Squatter(uid_t user, const std::string& abstract_name, const std::string& lock_path, const std::string& socket_path) {
    socklen_t abstract_len = 0, file_len = 0;
    const sockaddr_un abstract = unix_address(abstract_name, true, abstract_len);
    const sockaddr_un file = unix_address(socket_path, false, file_len);
    // Close-on-exec, so that only the squatter holds the other ends: the programs the test starts
    // must not keep its end from coming.
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // System calls only from here: this is a copy of a process with threads.
      ::close(ready[0]);
      ::close(go[1]);
      char status = 'u';
      if (::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 && ::getuid() == user) {
        status = 'b';
        const int a = abstract_name.empty() ? -1 : listen_open_to_all(abstract, abstract_len, nullptr);
        int f = listen_open_to_all(file, file_len, socket_path.c_str());
        const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
        if ((abstract_name.empty() || a >= 0) && f >= 0 && lock >= 0 && ::flock(lock, LOCK_EX) == 0) status = 'r';
        (void)!::write(ready[1], &status, 1);
        int again = -1;
        char byte = 0;
        while (::read(go[0], &byte, 1) == 1) {  // until the test lets go
          ::unlink(socket_path.c_str());
          again = listen_open_to_all(file, file_len, socket_path.c_str());
          const char done = again >= 0 ? 'r' : 'b';
          (void)!::write(ready[1], &done, 1);
        }
        char count = 0;
        for (const int fd : {a, f, again})
          while (fd >= 0 && ::accept(fd, nullptr, nullptr) >= 0) ++count;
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
    if (pid_ < 0 || !answer(status_)) status_ = '?';
  }
  ~Squatter() { connections(); }

  // 'r': everything taken; 'u': could not become its user; 'b': a name was taken already.
  char status() const { return status_; }
  // A new socket of its own at the mark's socket name, in place of whatever was there.
  bool retake_socket() {
    const char ask = 'R';
    char done = 0;
    return pid_ > 0 && ::write(go_, &ask, 1) == 1 && answer(done) && done == 'r';
  }
  // Lets the squatter go: the connections anybody made to it.
  int connections() {
    if (pid_ <= 0) return -1;
    ::close(go_);
    char count = -1;
    if (status_ == 'r' && !answer(count)) count = -1;
    ::close(ready_);
    ::kill(pid_, SIGKILL);  // gone already, unless it hung
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return count;
  }

 private:
  // The squatter's next byte, within the hang guard.
  bool answer(char& byte) const {
    pollfd p{ready_, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::milliseconds(test::HANG_GUARD).count());
    return ::poll(&p, 1, ms) == 1 && ::read(ready_, &byte, 1) == 1;
  }

  pid_t pid_ = -1;
  int ready_ = -1, go_ = -1;
  char status_ = '?';
};

// `top` and each folder of `below` in it made folders of `user`'s that every user may write in.
void open_to_all_as(const fs::path& top, const fs::path& below, uid_t user) {
  fs::create_directories(top / below);
  fs::path folder = top;
  for (auto part = below.begin();; ++part) {
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0) << folder;
    if (part == below.end()) break;
    folder /= *part;
  }
}

// The tray and the squatter each run as a user of their own, so that the folders' permissions
// hold for them as they would for people (root passes them all).
TEST_F(ProgramTest, AnotherUserCannotTakeTheTraysMarkNorAnswerForIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the trays and the squatter as users of their own";
  const uid_t tray_user = test::own_user_id(0);
  const uid_t squatter_user = test::own_user_id(1);
  test::PrivateXvfb x("1280x720x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  test::give_to(home, tray_user);
  const std::string base = "Local_glintway.tray._" + x.display().substr(1);

  // XDG_RUNTIME_DIR names a folder of the squatter's, where it put files at the mark's names.
  const fs::path their_run = dir / "their-run";
  fs::create_directories(their_run);
  test::give_to(their_run, squatter_user);
  ASSERT_EQ(::chmod(their_run.c_str(), 0700), 0);
  Squatter at_run(squatter_user, std::string(TRAY_INSTANCE_NAME) + "/" + std::to_string(tray_user) + "/" + x.display(),
                  (their_run / (base + ".lock")).string(), (their_run / (base + ".sock")).string());
  ASSERT_EQ(at_run.status(), 'r') << "the squatter could not take its names";
  const std::string run_entry = "XDG_RUNTIME_DIR=" + their_run.string();
  int starts = 0;
  const auto start = [&](const test::EnvEntries& env) {
    return std::make_unique<test::TrayOnDisplay>(x, dir / ("start" + std::to_string(++starts)), env, tray_user);
  };

  {
    SCOPED_TRACE("the cache folder of the tray's user");
    const test::EnvEntries env{"HOME=" + home.string(), "-XDG_CACHE_HOME", run_entry};
    auto tray = start(env);
    ASSERT_TRUE(tray->settle() && tray->ready()) << "the tray did not start\n" << tray->err();
    EXPECT_EQ(tray->err().find("no single-instance mark"), std::string::npos) << tray->err();
    // A later start hands over to this user's tray, never to the squatter.
    auto later = start(env);
    ASSERT_TRUE(later->settle()) << later->err();
    ASSERT_FALSE(later->ready()) << "a second tray stands on the display\n" << later->err();
    EXPECT_EQ(later->end(), 0) << later->err();
    EXPECT_NE(later->err().find(line("INFO", "main", "already running; showing that one")), std::string::npos)
        << later->err();
    EXPECT_TRUE(test::comes_true([&] { return tray->drew("settings"); }, std::chrono::milliseconds(50)))
        << "the tray did not get the later start's request\n" << tray->err();
    EXPECT_EQ(tray->end(), 0) << tray->err();
  }
  {
    SCOPED_TRACE("XDG_CACHE_HOME names a folder where the squatter made the mark's folder its own");
    const fs::path their_cache = dir / "their-cache";
    const fs::path marks = their_cache / "glintway" / test::mark_folder_name();
    ASSERT_NO_FATAL_FAILURE(open_to_all_as(their_cache, fs::path("glintway") / test::mark_folder_name(), squatter_user));
    Squatter at_cache(squatter_user, "", (marks / (base + ".lock")).string(), (marks / (base + ".sock")).string());
    ASSERT_EQ(at_cache.status(), 'r') << "the squatter could not take its names";
    const test::EnvEntries env{"HOME=" + home.string(), "XDG_CACHE_HOME=" + their_cache.string(), run_entry};
    const std::string warning = line(
        "WARN", "main", "no single-instance mark: " + marks.string() + " is a folder of another user's; starting without one");
    auto tray = start(env);
    ASSERT_TRUE(tray->settle() && tray->ready()) << "the tray did not start\n" << tray->err();
    EXPECT_NE(tray->err().find(warning), std::string::npos) << tray->err();
    // Nothing of the tray's went into the squatter's folder.
    for (const auto& entry : fs::directory_iterator(marks)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, squatter_user) << entry.path() << " is the tray's";
    }
    // The squatter's folder lets it put a socket of its own at the mark's name at any time. A
    // later start stands a tray of its own, without a mark, rather than ask the squatter.
    ASSERT_TRUE(at_cache.retake_socket());
    auto later = start(env);
    ASSERT_TRUE(later->settle()) << later->err();
    EXPECT_TRUE(later->ready()) << later->err();
    EXPECT_NE(later->err().find(warning), std::string::npos) << later->err();
    EXPECT_EQ(at_cache.connections(), 0) << "a start talked to the other user's socket";
    later->ask_to_end();
    EXPECT_EQ(tray->end(), 0) << tray->err();
    EXPECT_EQ(later->end(), 0) << later->err();
  }
  EXPECT_EQ(at_run.connections(), 0) << "a start talked to the other user's socket";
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
