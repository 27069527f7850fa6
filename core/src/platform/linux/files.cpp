// POSIX file layer. Every file we create holds a shared advisory lock while open, so that
// file_in_use() can tell a live file of another process from a stale one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.hpp"
#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/replace_steps.hpp"

namespace glw {
namespace {

IoError errno_error(int err) { return io_error_from_std(std::error_code(err, std::generic_category())); }

IoError not_regular(mode_t mode) {
  const char* what = S_ISDIR(mode) ? "a directory" : S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket"
                   : (S_ISCHR(mode) || S_ISBLK(mode)) ? "a device" : "this";
  return IoError::invalid_input(std::string(what) + ", not a regular file");
}

}  // namespace

IoResult<void> File::write_all(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult<void> File::sync_to_disk() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::unexpected(errno_error(errno));
  return {};
}

void File::close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

namespace {

File locked(int fd) {
  ::flock(fd, LOCK_SH | LOCK_NB);
  return File(BackendKeyIssuer::issue(), fd);
}

// A new regular file, or AlreadyExists when anything stands at the path: O_EXCL never opens
// what is there, nor follows a link. O_NONBLOCK, O_NOCTTY and the look at the descriptor are a
// second guard, so this open can never wait on a FIFO or take a terminal.
IoResult<File> create_exclusive(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return std::unexpected(errno_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const IoError e = not_regular(st.st_mode);
    ::close(fd);
    return std::unexpected(e);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return locked(fd);
}

// Our own temporary file: a leftover of an earlier run, or a FIFO, socket, device or link put
// in its place, is unlinked (a link itself, never its target) and a new file made. A folder
// cannot be unlinked and is an error. Another process may put something back in between:
// a few tries, then its error.
IoResult<File> create_fresh(const std::filesystem::path& path) {
  IoResult<File> made = create_exclusive(path);
  for (int tries = 0; tries < 3 && !made && made.error().kind == IoError::Kind::AlreadyExists; ++tries) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_error(errno));
    made = create_exclusive(path);
  }
  return made;
}

}  // namespace

IoResult<File> create_file(const std::filesystem::path& path, CreateMode mode) {
  if (mode == CreateMode::New) return create_exclusive(path);
  if (mode == CreateMode::Fresh) return create_fresh(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_TRUNC, 0644);
  if (fd < 0) return std::unexpected(errno_error(errno));
  return locked(fd);
}

IoResult<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error(errno));
  return {};
}

namespace detail {

IoResult<std::filesystem::path> link_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  // The kernel's own limit on links in one lookup; past it the chain is a loop.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;  // a link to a file still to be made: the write makes it
      return std::unexpected(errno_error(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(errno_error(errno));
    if (static_cast<std::size_t>(n) >= text.size()) continue;  // changed since the look: look again
    text.resize(static_cast<std::size_t>(n));
    const std::filesystem::path next(text);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return std::unexpected(errno_error(ELOOP));
}

IoResult<void> regular_or_missing(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));
  return {};
}

IoResult<void> copy_permissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return {};
  if (::chmod(to.c_str(), st.st_mode & 0777) != 0) return std::unexpected(errno_error(errno));
  return {};
}

}  // namespace detail

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(errno_error(EISDIR));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

IoResult<FilePrefix> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // Looking first keeps devices from being opened at all; the check on the opened descriptor
  // catches a swap in between, and O_NONBLOCK keeps a FIFO from stalling the open.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(st.st_mode));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno_error(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const IoError e = not_regular(st.st_mode);
    ::close(fd);
    return std::unexpected(e);
  }
  FilePrefix out;
  out.bytes.resize(limit);
  std::size_t got = 0;
  // One byte past the limit tells whether more follow.
  char extra = 0;
  for (;;) {
    const bool past = got == limit;
    const ssize_t n = past ? ::read(fd, &extra, 1) : ::read(fd, out.bytes.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_error(err));
    }
    if (n == 0) break;
    if (past) {
      out.more = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.bytes.resize(got);
  return out;
}

bool file_in_use(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

}  // namespace glw
