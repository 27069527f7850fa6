// Win32 file layer: files shared for reading, writing and deletion, as our logs and
// config need, so other processes can read or prune them while we write.
#include <windows.h>

#include <algorithm>

#include "platform/files.hpp"
#include "platform/detail/backend_key_issuer.hpp"
#include "platform/detail/replace_steps.hpp"
#include "platform/win/wide.hpp"

namespace glw {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// What is open on `h` when it is no regular file ("a pipe, not a regular file"), else nothing.
const char* refusal(HANDLE h) {
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "a directory, not a regular file";
      return nullptr;
    }
    case FILE_TYPE_CHAR: return "a device, not a regular file";
    case FILE_TYPE_PIPE: return "a pipe, not a regular file";
    default: return "not a regular file";
  }
}

// Opens what stands at `path` to look at it: opening a device, pipe or folder does not wait.
HANDLE open_to_look(const std::filesystem::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

IoResult<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr))
      return std::unexpected(win::last_io_error());
    bytes.remove_prefix(written);
  }
  return {};
}

IoResult<void> File::sync_to_disk() {
  if (!FlushFileBuffers(as_handle(handle_))) return std::unexpected(win::last_io_error());
  return {};
}

void File::close() {
  if (handle_ != -1) {
    CloseHandle(as_handle(handle_));
    handle_ = -1;
  }
}

IoResult<File> create_file(const std::filesystem::path& path, CreateMode mode) {
  const auto open = [&](DWORD disposition) -> IoResult<File> {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_io_error());
    return File(BackendKeyIssuer::issue(), reinterpret_cast<std::intptr_t>(h));
  };
  if (mode == CreateMode::Truncate) return open(CREATE_ALWAYS);
  IoResult<File> made = open(CREATE_NEW);
  if (mode == CreateMode::New) return made;
  // Our own temporary file: what stands there goes first (a link itself, never its target),
  // so nothing is written through it; a folder cannot be deleted and is an error.
  for (int tries = 0; tries < 3 && !made && made.error().kind == IoError::Kind::AlreadyExists; ++tries) {
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
      return std::unexpected(win::last_io_error());
    made = open(CREATE_NEW);
  }
  return made;
}

IoResult<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(win::last_io_error());
  return {};
}

namespace detail {

// A link to config.ini is rare on Windows and needs rights a user seldom has: the file is
// replaced where it stands, and it takes the access rules of its folder.
IoResult<std::filesystem::path> link_target(const std::filesystem::path& path) { return path; }
IoResult<void> copy_permissions(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

IoResult<void> regular_or_missing(const std::filesystem::path& path) {
  HANDLE h = open_to_look(path, FILE_READ_ATTRIBUTES);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return std::unexpected(win::io_error_from_win32(err));
  }
  const char* refused = refusal(h);
  CloseHandle(h);
  if (refused != nullptr) return std::unexpected(IoError::invalid_input(refused));
  return {};
}

}  // namespace detail

IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_io_error());
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      return std::unexpected(win::io_error_from_win32(err));
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

IoResult<FilePrefix> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  // What the handle turns out to be decides whether it is read.
  HANDLE h = open_to_look(path, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::last_io_error());
  if (const char* refused = refusal(h); refused != nullptr) {
    CloseHandle(h);
    return std::unexpected(IoError::invalid_input(refused));
  }
  FilePrefix out;
  out.bytes.resize(limit);
  std::size_t got = 0;
  for (;;) {
    const bool past = got == limit;
    char extra = 0;
    const std::size_t want = past ? 1 : std::min<std::size_t>(limit - got, 1u << 20);
    DWORD n = 0;
    if (!ReadFile(h, past ? &extra : out.bytes.data() + got, static_cast<DWORD>(want), &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      return std::unexpected(win::io_error_from_win32(err));
    }
    if (n == 0) break;
    if (past) {
      out.more = true;
      break;
    }
    got += n;
  }
  CloseHandle(h);
  out.bytes.resize(got);
  return out;
}

bool file_in_use(const std::filesystem::path& path) {
  // Asking for deletion while refusing to share writing fails exactly when a writer has it open.
  HANDLE h = CreateFileW(path.c_str(), DELETE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

}  // namespace glw
