#pragma once
// The file layer behind the system seam: files shared for reading, writing and deletion,
// flushing to disk, replacing a file by rename (through a link, keeping its permissions), and
// telling whether another process still writes a file.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "platform/backend_key.hpp"

namespace glw {

enum class CreateMode {
  New,       // fail with AlreadyExists when anything stands at the path
  Truncate,  // create, or empty an existing file (a path the user named: a FIFO or device is used as it is)
  Fresh,     // our own temporary file: whatever stands at the path but a folder is removed, then a new
             // file is made, so a FIFO, device or link left there is neither waited on nor written through
};

class File {
 public:
  File() = default;
  File(BackendKey, std::intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return handle_ != -1; }
  IoResult<void> write_all(std::string_view bytes);
  IoResult<void> sync_to_disk();
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// Opens for writing, shared for reading, writing and deletion by other processes. New and Fresh
// never wait on what stands at the path.
IoResult<File> create_file(const std::filesystem::path& path, CreateMode mode);
// Renames `from` over `to`, replacing it in one step.
IoResult<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Replaces the whole file at `path` so that a reader sees the old file or the new one: `bytes` go
// to a temporary file (the file's name plus `tmp_suffix`), reach the disk and are renamed over it.
// A symbolic link at `path` is written through, as an editor would: the temporary file goes beside
// the link's final target and replaces that, and the link stays. The file keeps its permission
// bits (a new one gets the usual ones). A failed save removes its temporary file and leaves the
// old file as it was; its error names the path it concerns.
IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, std::string_view tmp_suffix);
// replace_file for a path the user named where only a regular file may stand (a trace): anything
// else there (a FIFO, a device, a folder), or a link to one, is refused without being opened or
// replaced, so nothing ever waits on it.
IoResult<void> replace_regular_file(const std::filesystem::path& path, std::string_view bytes,
                                    std::string_view tmp_suffix);
// The whole file as bytes; NotFound when it does not exist.
IoResult<std::string> read_whole_file(const std::filesystem::path& path);
// At most `limit` bytes of a regular file, and whether more follow; NotFound when it does not
// exist. A folder, FIFO or device is refused without being read, and opening never waits.
struct FilePrefix {
  std::string bytes;
  bool more = false;
};
IoResult<FilePrefix> read_regular_file(const std::filesystem::path& path, std::size_t limit);
// True when another open handle still writes the file (the live log of another instance).
bool file_in_use(const std::filesystem::path& path);

IoError io_error_from_std(const std::error_code& ec);
// The same error with the path it concerns before its text ("<path>: <text>").
IoError io_error_at(const std::filesystem::path& path, IoError e);

}  // namespace glw
