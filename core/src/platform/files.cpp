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

IoResult<void> replace_file(const std::filesystem::path& path, std::string_view bytes, std::string_view tmp_suffix) {
  auto target = detail::link_target(path);
  if (!target) return std::unexpected(io_error_at(path, target.error()));
  auto tmp = *target;
  tmp += std::string(tmp_suffix);
  // Fresh: a FIFO or link left at the temporary name is replaced, never waited on or written through.
  auto file = create_file(tmp, CreateMode::Fresh);
  if (!file) return std::unexpected(io_error_at(tmp, file.error()));
  // The permissions come before the bytes, so a private file's text is never readable by others.
  IoResult<void> done = detail::copy_permissions(*target, tmp);
  if (done) done = file->write_all(bytes);
  // On disk before the rename, so a crash never leaves an empty file behind.
  if (done) done = file->sync_to_disk();
  file->close();
  if (!done) done = std::unexpected(io_error_at(tmp, done.error()));
  // The rename replaces whatever stands at the target but a folder, without opening it.
  else if (auto renamed = rename_over(tmp, *target); !renamed) done = std::unexpected(io_error_at(*target, renamed.error()));
  if (!done) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
  }
  return done;
}

IoError io_error_from_std(const std::error_code& ec) {
  IoError e;
  if (ec == std::errc::no_such_file_or_directory) e.kind = IoError::Kind::NotFound;
  else if (ec == std::errc::file_exists) e.kind = IoError::Kind::AlreadyExists;
  else if (ec == std::errc::permission_denied) e.kind = IoError::Kind::PermissionDenied;
  else if (ec == std::errc::timed_out) e.kind = IoError::Kind::TimedOut;
  else if (ec == std::errc::operation_would_block || ec == std::errc::resource_unavailable_try_again)
    e.kind = IoError::Kind::WouldBlock;
  else if (ec == std::errc::connection_reset) e.kind = IoError::Kind::ConnectionReset;
  else if (ec == std::errc::interrupted) e.kind = IoError::Kind::Interrupted;
  else if (ec == std::errc::invalid_argument) e.kind = IoError::Kind::InvalidInput;
  e.code = ec.value();
  e.text = fmt::format("{} (os error {})", ec.message(), ec.value());
  return e;
}

IoError io_error_at(const std::filesystem::path& path, IoError e) {
  e.text = fmt::format("{}: {}", path_to_utf8(path), e.text);
  return e;
}

}  // namespace glw
