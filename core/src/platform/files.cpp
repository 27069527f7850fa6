#include "platform/files.hpp"

#include <fmt/format.h>

#include "base/utf.hpp"
#include "platform/detail/replace_steps.hpp"

namespace glw {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

namespace {

// The replacement itself, at `target`: where a write through the caller's path lands (link_target).
IoResult<void> replace_at(const std::filesystem::path& target, std::string_view bytes, std::string_view tmp_suffix) {
  auto tmp = target;
  tmp += std::string(tmp_suffix);
  // Fresh: a FIFO or link left at the temporary name is replaced, never waited on or written through.
  auto file = create_file(tmp, CreateMode::Fresh);
  if (!file) return std::unexpected(io_error_at(tmp, file.error()));
  // The permissions come before the bytes, so a private file's text is never readable by others.
  IoResult<void> done = detail::copy_permissions(target, tmp);
  if (done) done = file->write_all(bytes);
  // On disk before the rename, so a crash never leaves an empty file behind.
  if (done) done = file->sync_to_disk();
  file->close();
  if (!done) done = std::unexpected(io_error_at(tmp, done.error()));
  // The rename replaces whatever stands at the target but a folder, without opening it.
  else if (auto renamed = rename_over(tmp, target); !renamed) done = std::unexpected(io_error_at(target, renamed.error()));
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  }
  return done;
}

}  // namespace

IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, std::string_view tmp_suffix) {
  auto target = detail::link_target(path);
  if (!target) return std::unexpected(io_error_at(path, target.error()));
  return replace_at(*target, bytes, tmp_suffix);
}

IoResult<void> replace_regular_file(const std::filesystem::path& path, std::string_view bytes,
                                    std::string_view tmp_suffix) {
  auto target = detail::link_target(path);
  if (!target) return std::unexpected(io_error_at(path, target.error()));
  if (auto regular = detail::regular_or_missing(*target); !regular)
    return std::unexpected(io_error_at(*target, regular.error()));
  return replace_at(*target, bytes, tmp_suffix);
}

}  // namespace glw
