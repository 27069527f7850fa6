#include "platform/files.hpp"

#include <fmt/format.h>

namespace glw {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

IoError io_error_from_std(const std::error_code& ec) {
  IoError e;
  if (ec == std::errc::no_such_file_or_directory) e.kind = IoError::Kind::NotFound;
  else if (ec == std::errc::file_exists) e.kind = IoError::Kind::AlreadyExists;
  else if (ec == std::errc::permission_denied) e.kind = IoError::Kind::PermissionDenied;
  e.text = fmt::format("{} (os error {})", ec.message(), ec.value());
  return e;
}

}  // namespace glw
