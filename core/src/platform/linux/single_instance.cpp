#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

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

// A file descriptor closed with its scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a folder entry is, in a warning's words.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "link";
  if (S_ISREG(mode)) return "file";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISFIFO(mode)) return "FIFO";
  return "device";
}

std::expected<std::string, std::string> cache_folder() {
  if (auto c = env_var("XDG_CACHE_HOME"); c && c->starts_with('/')) return *c;
  if (auto home = env_var("HOME"); home && home->starts_with('/')) return *home + "/.cache";
  return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME is set"));
}

// The mark's folder, open, with its path for messages.
struct MarkFolder {
  Fd fd;
  std::string path;
};

// Where the mark lives: a 0700 folder of the program's own in the user's cache folder, named after
// this machine, since a home folder may be shared between machines. No other user can write there,
// so none can take the mark first or answer in its place. Not $XDG_RUNTIME_DIR: a session sets it,
// but su, sudo and some launchers do not, and every start of one user on one display must find
// the same mark. Something of the user's own in the folder's way (a file, a link) can be nothing
// but a leftover at the program's own name and makes way; anything of another user's stays, and
// the tray starts without a mark. A tray that ends removes its files; those of a tray that
// crashed are taken over by the next start.
std::expected<MarkFolder, std::string> open_mark_folder() {
  auto cache = cache_folder();
  if (!cache) return std::unexpected(cache.error());
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  const std::string parent = *cache + "/glintway";
  const std::string dir = parent + "/instance-" + file_name_part(host.data());
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(parent + ": " + ec.message());
  for (int tries = 0; tries < 3; ++tries) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(dir + ": " + errno_text(errno));
    // Never through a link, which O_NOFOLLOW refuses, as O_DIRECTORY refuses anything else.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.get() >= 0) {
      if (::fstat(folder.get(), &st) != 0) return std::unexpected(dir + ": " + errno_text(errno));
      if (st.st_uid != ::geteuid()) return std::unexpected(dir + " is a folder of another user's");
      // The user's own, open to others' eyes: closed to them.
      if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0)
        return std::unexpected(dir + ": " + errno_text(errno));
      return MarkFolder{std::move(folder), dir};
    }
    if (errno == ENOENT) continue;  // removed meanwhile
    if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(dir + ": " + errno_text(errno));
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(dir + ": " + errno_text(errno));
    }
    const std::string kind = kind_of(st.st_mode);
    if (st.st_uid != ::geteuid()) return std::unexpected(dir + " is a " + kind + " of another user's");
    if (::unlink(dir.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(dir + " is a " + kind + " that cannot be removed: " + errno_text(errno));
    GLW_INFO("single-instance mark: replaced the {} at {} with a folder", kind, dir);
  }
  return std::unexpected(dir + ": changes under our hands");
}

// The longest mark file name, before its ".lock" or ".sock".
constexpr std::size_t LONGEST_MARK_NAME = 64;

// The mark's file name in its folder, per name and X display: a tray lives on one display, as a
// Windows tray lives in one logon session, so the same user on another display gets a tray of
// that display's. A long one (a display named after a long host name) gives way to a digest of
// it, which keeps the socket's path short and each display's mark its own.
std::string mark_file_name(std::string_view name) {
  const std::string full = file_name_part(name) + "." + file_name_part(env_var("DISPLAY").value_or(std::string()));
  if (full.size() <= LONGEST_MARK_NAME) return full;
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : full) digest = (digest ^ c) * 1099511628211ull;
  return full.substr(0, LONGEST_MARK_NAME - 17) + fmt::format("-{:016x}", digest);
}

// The socket's address through the open folder, so that no length of the folder's path meets the
// small limit of a socket's path (108 bytes).
socklen_t socket_address(int folder, const std::string& file, sockaddr_un& addr) {
  // The longest path, "/proc/self/fd/<int>/<mark file>.sock", fits with its terminating zero.
  static_assert(sizeof "/proc/self/fd/" - 1 + std::numeric_limits<int>::digits10 + 1 + 1 + LONGEST_MARK_NAME +
                    sizeof ".sock" <=
                sizeof(sockaddr_un::sun_path));
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + file;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The lock file, made by this user; anything else at its name (a file another user put there
// before the folder was made private) is removed first. -1 with errno on failure.
int open_lock_file(int folder, const std::string& name) {
  for (int tries = 0; tries < 3; ++tries) {
    const int fd =
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return fd;
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    errno = err;
  }
  return -1;
}

// Whether the file at `name` (in `folder`, or a full path with AT_FDCWD) is the one `fd` has open.
bool is_open_file(int folder, const std::string& name, int fd) {
  struct stat at {}, held {};
  return ::fstatat(folder, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         at.st_dev == held.st_dev && at.st_ino == held.st_ino;
}

// A tray whose mark cannot be made starts all the same: a later start cannot find it, but nothing
// in the user's folders keeps the tray away until someone finds and mends it.
std::optional<SingleInstance> without_mark(const std::string& why) {
  GLW_WARN("no single-instance mark: {}; starting without one", why);
  return SingleInstance(BackendKeyIssuer::issue(), -1);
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
    if (lock.ends_with(".lock") && is_open_file(AT_FDCWD, lock, static_cast<int>(lock_))) {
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
  const auto folder = open_mark_folder();
  if (!folder) return without_mark(folder.error());
  const int dir = folder->fd.get();
  const std::string base = mark_file_name(name);
  const std::string lock_name = base + ".lock", socket_name = base + ".sock";
  const auto at = [&](const std::string& file) { return folder->path + "/" + file; };
  int lock = -1;
  for (int tries = 0; tries < 3 && lock < 0; ++tries) {
    lock = open_lock_file(dir, lock_name);
    if (lock < 0) return without_mark(at(lock_name) + ": " + errno_text(errno));
    // The kernel lets go of the lock when its holder ends, crash or not.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(lock);
      if (err == EWOULDBLOCK) return std::nullopt;
      return without_mark(at(lock_name) + ": " + errno_text(err));
    }
    // A holder that ended meanwhile removed the file we locked: lock the one at the name now.
    if (!is_open_file(dir, lock_name, lock)) {
      ::close(lock);
      lock = -1;
    }
  }
  if (lock < 0) return without_mark(at(lock_name) + ": changes under our hands");
  // Holding the lock, a socket at the name can only be a crashed holder's.
  ::unlinkat(dir, socket_name.c_str(), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr;
  const socklen_t len = socket_address(dir, socket_name, addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    // The lock alone still keeps later starts from standing a second tray; they only cannot
    // ask this one to show itself.
    GLW_WARN("single-instance mark: {}: {}; later starts cannot show this tray", at(socket_name), errno_text(errno));
    if (fd >= 0) ::close(fd);
    return SingleInstance(BackendKeyIssuer::issue(), -1, lock);
  }
  return SingleInstance(BackendKeyIssuer::issue(), fd, lock);
}

bool request_show_instance(std::string_view name) {
  const auto folder = open_mark_folder();
  if (!folder) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr;
  const socklen_t len = socket_address(folder->fd.get(), mark_file_name(name) + ".sock", addr);
  bool sent = false;
  // The folder is this user's alone; the look at the peer stays as a second guard.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && peer_is_same_user(fd))
    sent = ::send(fd, &SHOW_REQUEST, 1, MSG_NOSIGNAL) == 1;
  ::close(fd);
  return sent;
}

}  // namespace glw
