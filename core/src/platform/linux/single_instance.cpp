#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "platform/single_instance.hpp"
#include "platform/system.hpp"
#include "platform/detail/backend_key_issuer.hpp"

namespace glw {
namespace {

constexpr char SHOW_REQUEST = 'S';

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A name's characters as a file name's: anything but letters, digits, '.' and '-' becomes '_'.
std::string file_name_part(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!plain) c = '_';
  }
  return out;
}

// A folder of this user's that no other user can write into or look in.
bool is_private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Where the mark lives: a folder only this user can write, so no other user can take the mark
// first or answer in its place. The session's $XDG_RUNTIME_DIR when it is such a folder (it is
// this machine's own); else a 0700 folder of the program's own in the user's cache folder, named
// after this machine, since a home folder may be shared between machines. A tray that ends
// removes its files; those of a tray that crashed are taken over by the next start.
std::expected<std::string, std::string> mark_folder() {
  if (auto run = env_var("XDG_RUNTIME_DIR"); run && run->starts_with('/')) {
    struct stat st {};
    if (::stat(run->c_str(), &st) == 0 && is_private_folder(st)) return *run;
  }
  std::string cache;
  if (auto c = env_var("XDG_CACHE_HOME"); c && c->starts_with('/')) cache = *c;
  else if (auto home = env_var("HOME"); home && home->starts_with('/')) cache = *home + "/.cache";
  else return std::unexpected(std::string("neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set"));
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  const std::string parent = cache + "/glintway";
  const std::string dir = parent + "/instance-" + file_name_part(host.data());
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir + ": " + errno_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir + ": " + errno_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::unexpected(dir + ": not a folder of this user's");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(dir + ": " + errno_text(errno));
  return dir;
}

// The mark's two files, per name and X display: a tray lives on one display, as a Windows tray
// lives in one logon session, so the same user on another display gets a tray of that display's.
struct MarkPaths {
  std::string lock, socket;
};

std::expected<MarkPaths, std::string> mark_paths(std::string_view name) {
  auto dir = mark_folder();
  if (!dir) return std::unexpected(dir.error());
  std::string base = *dir + "/" + file_name_part(name) + "." + file_name_part(env_var("DISPLAY").value_or(std::string()));
  // A socket's path has a small limit; a longer one is cut, the same way by every start.
  constexpr std::size_t SOCKET_PATH_MAX = sizeof(sockaddr_un::sun_path) - 1 - 5;
  if (base.size() > SOCKET_PATH_MAX) base.resize(SOCKET_PATH_MAX);
  return MarkPaths{base + ".lock", base + ".sock"};
}

socklen_t socket_address(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The lock file, made by this user; anything else at its name (a file another user put there
// before the folder was made private) is removed first. -1 with errno on failure.
int open_lock_file(const std::string& path) {
  for (int tries = 0; tries < 3; ++tries) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    errno = err;
  }
  return -1;
}

// Whether the file at `path` is the one `fd` has open.
bool is_open_file(const std::string& path, int fd) {
  struct stat at {}, held {};
  return ::stat(path.c_str(), &at) == 0 && ::fstat(fd, &held) == 0 && at.st_dev == held.st_dev && at.st_ino == held.st_ino;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

}  // namespace

SingleInstance::~SingleInstance() {
  // The mark's files go while the lock is still held; a start that opened the lock file just
  // before sees that it is no longer at the name and takes the next one.
  if (lock_ != -1) {
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(lock_);
    const ssize_t n = ::readlink(link.c_str(), path.data(), path.size() - 1);
    const std::string lock(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (lock.ends_with(".lock") && is_open_file(lock, static_cast<int>(lock_))) {
      ::unlink((lock.substr(0, lock.size() - 5) + ".sock").c_str());
      ::unlink(lock.c_str());
    }
  }
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  if (lock_ != -1) ::close(static_cast<int>(lock_));
}

bool SingleInstance::take_show_request() {
  if (handle_ == -1) return false;
  bool asked = false;
  for (;;) {
    const int conn = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) break;
    // Only our own user may ask; the request byte follows the connect at once.
    if (peer_is_same_user(conn)) {
      pollfd p{conn, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 100) == 1 && ::recv(conn, &byte, 1, 0) == 1 && byte == SHOW_REQUEST) asked = true;
    }
    ::close(conn);
  }
  return asked;
}

std::optional<SingleInstance> acquire_single_instance(std::string_view name) {
  auto paths = mark_paths(name);
  if (!paths) {
    GLW_WARN("no single-instance mark: {}", paths.error());
    return std::nullopt;
  }
  int lock = -1;
  for (int tries = 0; tries < 3 && lock < 0; ++tries) {
    lock = open_lock_file(paths->lock);
    if (lock < 0) {
      GLW_WARN("no single-instance mark: {}: {}", paths->lock, errno_text(errno));
      return std::nullopt;
    }
    // The kernel lets go of the lock when its holder ends, crash or not.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) GLW_WARN("no single-instance mark: {}: {}", paths->lock, errno_text(errno));
      ::close(lock);
      return std::nullopt;
    }
    // A holder that ended meanwhile removed the file we locked: lock the one at the name now.
    if (!is_open_file(paths->lock, lock)) {
      ::close(lock);
      lock = -1;
    }
  }
  if (lock < 0) {
    GLW_WARN("no single-instance mark: {}: changes under our hands", paths->lock);
    return std::nullopt;
  }
  // Holding the lock, a socket at the name can only be a crashed holder's.
  ::unlink(paths->socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr;
  const socklen_t len = socket_address(paths->socket, addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    GLW_WARN("no single-instance mark: {}: {}", paths->socket, errno_text(errno));
    if (fd >= 0) ::close(fd);
    ::close(lock);
    return std::nullopt;
  }
  return SingleInstance(BackendKeyIssuer::issue(), fd, lock);
}

bool request_show_instance(std::string_view name) {
  auto paths = mark_paths(name);
  if (!paths) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = socket_address(paths->socket, addr);
  bool sent = false;
  // The folder is this user's alone; the look at the peer stays as a second guard.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && peer_is_same_user(fd))
    sent = ::send(fd, &SHOW_REQUEST, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return sent;
}

}  // namespace glw
